// Objects kept one per thread, destroyed when their thread ends. mingw-w64
// runs a thread_local object's destructor after it has freed the object's
// emulated storage, so a worker thread ending there frees garbage and
// corrupts the heap; on Windows such objects live in fiber-local storage
// instead, whose callback the system runs as the thread ends. Elsewhere they
// are plain thread_local objects.
#pragma once

#include <new>

#if defined(_WIN32)
namespace zel_thread_local {
using Destroy = void(__stdcall*)(void*);
// A slot whose objects iDestroy ends at thread exit; ~0ul when none is left.
unsigned long NewSlot(Destroy iDestroy);
void* Get(unsigned long iSlot);
bool Set(unsigned long iSlot, void* iObject);

template <typename T>
void __stdcall DeleteObject(void* iObject)
{
    delete static_cast<T*>(iObject);
}
}  // namespace zel_thread_local
#endif

// This thread's T, made on first use; null when it cannot be made.
template <typename T>
T* ZELThreadLocal()
{
#if defined(_WIN32)
    static const unsigned long slot = zel_thread_local::NewSlot(&zel_thread_local::DeleteObject<T>);
    if (slot == ~0ul) return nullptr;
    if (void* const existing = zel_thread_local::Get(slot)) return static_cast<T*>(existing);
    T* const made = new (std::nothrow) T();
    if (made != nullptr && !zel_thread_local::Set(slot, made)) {
        delete made;
        return nullptr;
    }
    return made;
#else
    thread_local T object;
    return &object;
#endif
}
