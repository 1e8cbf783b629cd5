/* A non-recursive mutex and the scope that holds it. */
#ifndef LOCK_MUTEX_H
#define LOCK_MUTEX_H

#include <pthread.h>

class LockMutex {
public:
    LockMutex();
    virtual ~LockMutex();
    void Lock();
    void Unlock();

private:
    LockMutex(const LockMutex &) = delete;
    LockMutex &operator=(const LockMutex &) = delete;
    pthread_mutex_t mutex_;
};

/* Locks the given mutex for the life of the scope; NULL locks nothing. */
class ScopeLock {
public:
    explicit ScopeLock(LockMutex *lock);
    ~ScopeLock();

private:
    ScopeLock(const ScopeLock &) = delete;
    ScopeLock &operator=(const ScopeLock &) = delete;
    LockMutex *lock_;
};

#endif /* LOCK_MUTEX_H */
