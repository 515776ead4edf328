// placeholder, filled by the reader work
