// What the password source needs of the system: its environment, a prompt that does not echo,
// and memory wiped where the optimiser can't drop
// it. One implementation per system (quill_password_posix.cpp, quill_password_win32.cpp).
#pragma once

#include <cstddef>
#include <string>

// QUILL_PASSWORD into *password (its room kept); false when it is not set.
bool ReadPasswordVariable(std::string* password);

// Whether a prompt can be shown: standard input is a terminal (a console on Windows).
bool HasPromptTerminal();

// Shows `prompt` on standard error and reads one line without echo into *password, which
// holds less than `limit` bytes afterwards (its room is kept, so no copy is left behind).
// Echo comes back even when the user interrupts. False when the line did not end.
bool ReadWithoutEcho(const std::string& prompt, std::size_t limit, std::string* password);

void WipeBytes(void* bytes, std::size_t size);

// A file the password is read from: a descriptor, or -1 with the system's reason in *reason.
int OpenPasswordFile(const std::string& path, std::string* reason);
// One byte from descriptor `fd`; false at its end or when reading fails.
bool ReadPasswordByte(int fd, char* c);
void ClosePasswordFile(int fd);
