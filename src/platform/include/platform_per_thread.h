// State a thread keeps between calls, with a destructor. mingw-w64's gcc keeps thread_local
// objects in emulated TLS, and at a thread's exit its runtime frees that storage before the C++
// runtime runs the objects' destructors: each destructor then reads freed memory and frees the
// pointers it finds there, which corrupts the heap once the memory has been handed out again.
// So on Windows the object lives on the heap behind a thread key of its own, whose destructor
// is the object's and never touches emulated TLS; elsewhere it is a plain thread_local.
//
// Tag tells apart two holders of one type (a thread_local in Get() is one per instantiation).
#pragma once

#if defined(_WIN32)
#include <pthread.h>
#endif

template <typename T, typename Tag = T>
class PerThread {
  public:
    PerThread(const PerThread&) = delete;
    PerThread& operator=(const PerThread&) = delete;

#if defined(_WIN32)
    PerThread() {
        pthread_key_create(&key_, [](void* object) { delete static_cast<T*>(object); });
    }

    T& Get() {
        void* object = pthread_getspecific(key_);
        if (object == nullptr) {
            object = new T();
            pthread_setspecific(key_, object);
        }
        return *static_cast<T*>(object);
    }

  private:
    pthread_key_t key_;
#else
    PerThread() = default;

    T& Get() {
        thread_local T object;
        return object;
    }
#endif
};
