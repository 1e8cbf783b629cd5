/* Mutex and scope lock. */
#include "lock_mutex.h"

LockMutex::LockMutex()
{
    // Default attributes make a non-recursive mutex, so a thread must not lock it again while
    // holding it.
    pthread_mutex_init(&mutex_, NULL);
}

LockMutex::~LockMutex()
{
    pthread_mutex_destroy(&mutex_);
}

void LockMutex::Lock()
{
    pthread_mutex_lock(&mutex_);
}

void LockMutex::Unlock()
{
    pthread_mutex_unlock(&mutex_);
}

// A NULL lock makes this a no-op; otherwise the mutex stays held until scope exit.
ScopeLock::ScopeLock(LockMutex *lock) : lock_(lock)
{
    if (lock_ != NULL)
        lock_->Lock();
}

ScopeLock::~ScopeLock()
{
    if (lock_ != NULL)
        lock_->Unlock();
}
