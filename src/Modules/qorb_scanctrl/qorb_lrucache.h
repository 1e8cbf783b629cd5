/* Bounded, thread-safe least-recently-used caches whose entries count their
 * hits and carry a time, and top-N reports drawn from them.  Every public
 * operation except GetCacheType and AdjustLRUCache holds the cache's lock;
 * entry dump and free functions run with it held.  Reports copy the list
 * under the lock and sort the copy outside it. */
#ifndef QORB_LRUCACHE_H
#define QORB_LRUCACHE_H

#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdint.h>

#include <algorithm>
#include <new>
#include <string>

#include <cjson/cJSON.h>

#include "lock_mutex.h"
#include "qorb_file.h"
#include "qorb_log.h"

/* The type picks both eviction and ranking: a plain cache reports no top-N rows; by count, the
   second-oldest entry is evicted instead of the oldest when it has fewer hits; by time, when its
   time is smaller. */
enum { QORB_CACHE_PLAIN = 0, QORB_CACHE_BY_COUNT = 1, QORB_CACHE_BY_TIME = 2 };

/* One cache entry, linked both ways in the recency list and found through the map; dump and
   free_fn may be null, and each is checked before it is called. */
template <typename K, typename V>
struct QORBCacheNode {
    typedef void (*DumpFn)(K &key, V &value, std::string &out);
    typedef void (*FreeFn)(K &key, V &value);

    QORBCacheNode *newer;
    QORBCacheNode *older;
    K key;
    V value;
    DumpFn dump;
    FreeFn free_fn;
    /* Starts at 1 on insertion and grows only when AddCacheNode meets the key again; lookups move
       the entry but never count. */
    uint64_t hits;
    uint64_t time;
};

template <typename V>
struct TopNResult {
    V value;
    uint64_t hits;
    uint64_t time;
};

/* Both order descending, highest hits or latest time first; with stable_sort over a newest-first
   copy, ties keep the newer entry ahead. */
template <typename V>
bool CompFuncByCount(const TopNResult<V> &a, const TopNResult<V> &b) { return a.hits > b.hits; }
template <typename V>
bool CompFuncByProcessedTime(const TopNResult<V> &a, const TopNResult<V> &b) { return a.time > b.time; }

/* Circular list with one sentinel: sentinel.newer is the newest entry,
 * sentinel.older the oldest. */
template <typename K, typename V>
class QORBCacheNodeList {
public:
    typedef QORBCacheNode<K, V> Node;

    QORBCacheNodeList() : count_(0)
    {
        /* An empty list is the sentinel linked to itself, so pushes and unlinks need no null
           checks. */
        head_.newer = head_.older = &head_;
    }
    /* Checked on count_, because an empty list's links name the sentinel, which is no entry. */
    Node *Newest() const { return count_ ? head_.newer : nullptr; }
    Node *Oldest() const { return count_ ? head_.older : nullptr; }
    uint32_t Count() const { return count_; }

    /* The newest entry's newer-link and the oldest's older-link name the
     * sentinel. */
    void PushNewest(Node *n)
    {
        n->newer = &head_;
        /* Into an empty list the entry's older-link names the sentinel too, and it becomes the
           oldest as well as the newest. */
        n->older = count_ ? head_.newer : &head_;
        if (count_)
            head_.newer->newer = n;
        else
            head_.older = n;
        head_.newer = n;
        count_++;
    }
    /* n must be linked in this list; its links are cleared, and count_ drops by one. */
    void Unlink(Node *n)
    {
        if (n->newer == &head_)
            head_.newer = n->older;
        else
            n->newer->older = n->older;
        if (n->older == &head_)
            head_.older = n->newer;
        else
            n->older->newer = n->newer;
        n->newer = n->older = nullptr;
        count_--;
    }
    void MakeNewest(Node *n)
    {
        /* Works on the newest entry as well: it is unlinked and pushed back in the same place. */
        Unlink(n);
        PushNewest(n);
    }
    /* Results from the newest to the oldest entry; the caller frees with delete[]. */
    bool CopyList(int &n, TopNResult<V> **out) const
    {
        n = 0;
        *out = nullptr;
        if (count_ == 0)
            return false;
        TopNResult<V> *rows = new (std::nothrow) TopNResult<V>[count_];
        if (!rows)
            return false;
        int i = 0;
        /* Follows older-links from the newest entry until the walk comes back to the sentinel. */
        for (Node *p = head_.newer; p != &head_; p = p->older, i++)
            rows[i] = TopNResult<V>{p->value, p->hits, p->time};
        n = i;
        *out = rows;
        return true;
    }

private:
    QORBCacheNodeList(const QORBCacheNodeList &) = delete;
    QORBCacheNodeList &operator=(const QORBCacheNodeList &) = delete;
    /* Mutable so that const members can hand out non-const node pointers, including the sentinel's
       address. */
    mutable Node head_;
    uint32_t count_;
};

template <typename K, typename V, typename Map>
class QORBLruCache {
public:
    typedef QORBCacheNode<K, V> Node;

    explicit QORBLruCache(unsigned capacity = 10000, int type = QORB_CACHE_PLAIN) : capacity_(capacity), type_(type) {}
    virtual ~QORBLruCache()
    {
        /* Entries are expected to be flushed; free whatever is left. */
        Node *n;
        while ((n = list_.Oldest()) != nullptr) {
            list_.Unlink(n);
            delete n;
        }
    }

    /* A hit counts as a use: the entry moves to newest and is evicted later, but its hits stay as
       they were. */
    virtual bool IsCacheExist(K key)
    {
        ScopeLock lk(&lock_);
        auto it = map_.find(key);
        if (it == map_.end())
            return false;
        list_.MakeNewest(it->second);
        return true;
    }

    /* Always true; a known key has its value, functions and time overwritten, one more hit and the
       newest place, with no eviction. */
    virtual bool AddCacheNode(K key, V value, typename Node::DumpFn dump, typename Node::FreeFn free_fn, unsigned long time)
    {
        ScopeLock lk(&lock_);
        auto it = map_.find(key);
        if (it != map_.end()) {
            Node *n = it->second;
            n->value = value;
            n->dump = dump;
            n->free_fn = free_fn;
            n->time = time;
            n->hits++;
            list_.MakeNewest(n);
            return true;
        }
        /* A new key may push the count past capacity; with capacity 0 the new entry is itself the
           only victim and is freed at once. */
        InsertLocked(key, value, dump, free_fn, time);
        return true;
    }

    virtual bool GetCacheValue(K key, V &value)
    {
        ScopeLock lk(&lock_);
        auto it = map_.find(key);
        if (it == map_.end())
            return false;
        value = it->second->value;
        list_.MakeNewest(it->second);
        return true;
    }

    virtual void FlushCache()
    {
        ScopeLock lk(&lock_);
        /* The map is emptied first, so nodes are destroyed (free_fn called) without erasing their
           keys one by one. */
        map_.clear();
        while (list_.Count() > 0)
            DestroyLocked(ChooseVictim());
    }

    virtual void DumpCache() const
    {
        ScopeLock lk(&lock_);
        if (list_.Count() == 0)
            return;
        QORB_LOG(QORB_LOG_DEBUG, "[LRUCache] Dump start, size=%d", (int)list_.Count());
        int i = 0;
        /* i counts every entry, including those without a dump function, so the logged node
           numbers can skip. */
        for (Node *n = list_.Newest(); n && i < (int)list_.Count(); n = n->older, i++) {
            if (!n->dump)
                continue;
            std::string text;
            n->dump(n->key, n->value, text);
            QORB_LOG(QORB_LOG_DEBUG, "[NODE %d] %s", i, text.c_str());
        }
        QORB_LOG(QORB_LOG_DEBUG, "[LRUCache] Dump end");
    }

    virtual unsigned Size() const
    {
        ScopeLock lk(&lock_);
        return list_.Count();
    }

    /* Shrinking evicts at once, under the lock, calling each victim's free_fn. */
    virtual void Resize(unsigned n)
    {
        ScopeLock lk(&lock_);
        capacity_ = n;
        AdjustLRUCache();
    }

    virtual int GetCacheType() const { return type_; }

    /* Caller holds the lock. */
    virtual void AdjustLRUCache()
    {
        /* Each victim leaves the map by its key before the node holding that key is deleted. */
        while (list_.Count() > capacity_) {
            Node *victim = ChooseVictim();
            map_.erase(victim->key);
            DestroyLocked(victim);
        }
    }

protected:
    void InsertLocked(K &key, V &value, typename Node::DumpFn dump, typename Node::FreeFn free_fn, unsigned long time)
    {
        /* hits starts at 1 and time is stored as given; the caller has checked under the lock that
           the key is absent. */
        Node *n = new Node{nullptr, nullptr, key, value, dump, free_fn, 1, (uint64_t)time};
        list_.PushNewest(n);
        map_[key] = n;
        AdjustLRUCache();
    }

    /* The oldest entry, or the second-oldest when it ranks lower. */
    Node *ChooseVictim() const
    {
        Node *oldest = list_.Oldest();
        if (list_.Count() >= 2) {
            Node *second = oldest->newer;
            if ((type_ == QORB_CACHE_BY_COUNT && second->hits < oldest->hits) ||
                (type_ == QORB_CACHE_BY_TIME && second->time < oldest->time))
                return second;
        }
        return oldest;
    }

    /* Leaves the map alone: callers erase the key first or have already cleared the map. */
    void DestroyLocked(Node *n)
    {
        list_.Unlink(n);
        if (n->free_fn)
            n->free_fn(n->key, n->value);
        delete n;
    }

    QORBCacheNodeList<K, V> list_;
    Map map_;
    unsigned capacity_;
    /* Mutable so that const members such as Size and DumpCache can lock. */
    mutable LockMutex lock_;
    int type_;
};

/* V names its item in a member "path". */
template <typename K, typename V, typename Map>
class QORBTopNCache : public QORBLruCache<K, V, Map> {
public:
    typedef QORBLruCache<K, V, Map> Base;

    explicit QORBTopNCache(unsigned capacity = 10000, int type = QORB_CACHE_PLAIN) : Base(capacity, type) {}

    /* Hooks that add nothing here; subclasses append their value's own fields to each text row or
       JSON object. */
    virtual void DumpTopNMetadata(std::string &out, V &value) {}
    virtual void GetTopNMetadataMetrics(cJSON *item, V &value) {}

    /* Builds a JSON array of at most n ranked rows; out is set only when printing succeeds, to
       text that cJSON_PrintUnformatted allocated. A plain cache or n <= 0 gives "[]". */
    void GetTopNMetrics(char *&out, int n, bool with_time)
    {
        cJSON *array = cJSON_CreateArray();
        if (!array)
            return;
        int rows = 0;
        TopNResult<V> *list = Ranked(rows);
        for (int i = 0; i < rows && i < n; i++) {
            cJSON *item = cJSON_CreateObject();
            /* When an object cannot be allocated, the rows made so far are still printed. */
            if (!item)
                break;
            cJSON_AddStringToObject(item, "item", list[i].value.path.c_str());
            cJSON_AddNumberToObject(item, "count", (double)list[i].hits);
            if (with_time)
                cJSON_AddNumberToObject(item, "timeInUs", (double)list[i].time);
            GetTopNMetadataMetrics(item, list[i].value);
            cJSON_AddItemToArray(array, item);
        }
        delete[] list;
        char *text = cJSON_PrintUnformatted(array);
        cJSON_Delete(array);
        if (text)
            out = text;
    }

    /* The report replaces the file at path whole, or nothing is written:
     * the path is the plugin's, so a link on it, a folder, a pipe or any
     * other file that is not a regular one is refused (never followed,
     * never opened), and so is a relative path, one inside the daemon's
     * own folders and a file of another user.  0, or the errno value of
     * the step that failed. */
    int DumpTopNToFile(const char *path, int n, const char *name)
    {
        QORB_LOG(QORB_LOG_DEBUG, "[TOPN %s Cache] type=%d, size=%u", name, this->GetCacheType(), this->Size());
        /* With a plain cache or n <= 0 the text stays empty and the file is still replaced, by an
           empty report. */
        if (!path || !*path)
            return EINVAL;
        std::string text;
        int rows = 0;
        TopNResult<V> *list = Ranked(rows);
        /* Appending may throw bad_alloc; it becomes ENOMEM after the ranked copy is freed, and the
           file is left untouched. */
        try {
            for (int i = 0; i < rows && i < n; i++) {
                /* For n = 10 and name "Files", the first row starts "Top 10 Files [1]:". */
                AppendLine(text, "Top %d %s [%d]:\n", n, name, i + 1);
                AppendLine(text, " Name                 = %s\n", list[i].value.path.c_str());
                AppendLine(text, " Count                = %ju\n", (uintmax_t)list[i].hits);
                AppendLine(text, " LastScanDuration(us) = %ju\n", (uintmax_t)list[i].time);
                DumpTopNMetadata(text, list[i].value);
                QORB_LOG(QORB_LOG_DEBUG, "[TOP%d][%d] count=%ju, lastProcessedTimeInUs=%ju, %s", n, i,
                         (uintmax_t)list[i].hits, (uintmax_t)list[i].time, list[i].value.path.c_str());
            }
        } catch (const std::bad_alloc &) {
            delete[] list;
            return ENOMEM;
        }
        delete[] list;
        return qorb_file_replace_report(path, text.data(), text.size());
    }

protected:
    /* vsnprintf returns the length the whole line would need, so a 5000-byte line appends only the
       4199 bytes that fit; a formatting error appends nothing. */
    static void AppendLine(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        char line[4200];   /* a path is at most 4096 bytes */
        va_list ap;
        va_start(ap, format);
        int len = vsnprintf(line, sizeof line, format, ap);
        va_end(ap);
        if (len > 0)
            out.append(line, (size_t)len < sizeof line ? (size_t)len : sizeof line - 1);
    }

private:
    /* The ranked copy (caller frees with delete[]); empty for a plain cache. */
    TopNResult<V> *Ranked(int &rows)
    {
        rows = 0;
        TopNResult<V> *list = nullptr;
        int type = this->GetCacheType();
        if (type == QORB_CACHE_PLAIN)
            return nullptr;
        {
            ScopeLock lk(&this->lock_);
            if (!this->list_.CopyList(rows, &list))
                return nullptr;
        }
        std::stable_sort(list, list + rows, type == QORB_CACHE_BY_COUNT ? CompFuncByCount<V> : CompFuncByProcessedTime<V>);
        return list;
    }
};

/* Dump formats into a 4096-byte buffer; snprintf cuts a longer line at that size. */
struct QORBTopNScannedFilesValue {
    std::string path;
    uint64_t size;
    uint64_t openCount;
    uint64_t closeCount;

    static void Dump(std::string &key, QORBTopNScannedFilesValue &v, std::string &out)
    {
        char text[4096];
        snprintf(text, sizeof text, "file[%s] size[%" PRIu64 "] openCount[%" PRIu64 "] closeCount[%" PRIu64 "]",
                 v.path.c_str(), v.size, v.openCount, v.closeCount);
        out = text;
    }
};

template <typename K, typename V, typename Map>
class QORBTopNScannedFilesCache : public QORBTopNCache<K, V, Map> {
public:
    typedef QORBCacheNode<K, V> Node;

    explicit QORBTopNScannedFilesCache(unsigned capacity = 10000, int type = QORB_CACHE_PLAIN)
        : QORBTopNCache<K, V, Map>(capacity, type) {}

    /* A known path keeps adding its open and close counts. */
    bool AddCacheNode(K key, V value, typename Node::DumpFn dump, typename Node::FreeFn free_fn, unsigned long time) override
    {
        ScopeLock lk(&this->lock_);
        auto it = this->map_.find(key);
        if (it != this->map_.end()) {
            Node *n = it->second;
            n->value.path = value.path;
            n->value.size = value.size;
            n->value.openCount += value.openCount;
            n->value.closeCount += value.closeCount;
            n->dump = dump;
            n->free_fn = free_fn;
            n->time = time;
            n->hits++;
            this->list_.MakeNewest(n);
            return true;
        }
        this->InsertLocked(key, value, dump, free_fn, time);
        return true;
    }

    void DumpTopNMetadata(std::string &out, V &v) override
    {
        /* Appended after the base's Name, Count and duration lines for each ranked row. */
        this->AppendLine(out, " Size                 = %" PRIu64 "\n", v.size);
        this->AppendLine(out, " OpenCount            = %" PRIu64 "\n", v.openCount);
        this->AppendLine(out, " CloseCount           = %" PRIu64 "\n", v.closeCount);
    }

    void GetTopNMetadataMetrics(cJSON *item, V &v) override
    {
        /* Added beside the base's "item", "count" and optional "timeInUs" fields. */
        cJSON_AddNumberToObject(item, "size", (double)v.size);
        cJSON_AddNumberToObject(item, "openCount", (double)v.openCount);
        cJSON_AddNumberToObject(item, "closeCount", (double)v.closeCount);
    }
};

#endif /* QORB_LRUCACHE_H */
