/* The name and number maps of the parse state.  Adding reports a present
 * key and, where the callers tell the two apart, exhausted memory. */
#include "zvc.h"

// Returns 0 when the key is added, -1 when the key is already present (its stored value stays
// unchanged), and -2 when memory runs out.
int smap_add(smap *m, const char *text, int value)
{
    try {
        return m->emplace(text, value).second ? 0 : -1;
    } catch (const std::bad_alloc &) {
        return -2;
    }
}

int smap_find(const smap *m, const char *text)
{
    auto it = m->find(text);
    // A missing name gives -1, the same as a stored value of -1.
    return it == m->end() ? -1 : it->second;
}

// Removes the entry and returns the value it held, or -1 when the name is absent.
int smap_del(smap *m, const char *text)
{
    auto it = m->find(text);
    if (it == m->end())
        return -1;
    int v = it->second;
    m->erase(it);
    return v;
}

// Unlike smap_add, a memory failure is reported here and returns -1, the same as a duplicate key,
// so the caller cannot tell the two apart.
int imap_add(imap *m, int key, int value)
{
    try {
        return m->emplace(key, value).second ? 0 : -1;
    } catch (const std::bad_alloc &) {
        fputs("malloc error", stderr);
        return -1;
    }
}

int imap_find(const imap *m, int key)
{
    auto it = m->find(key);
    return it == m->end() ? -1 : it->second;
}

int fltmap_add(fltmap *m, int type, int number, const char *name)
{
    try {
        return m->emplace(std::make_pair(type, number), name).second ? 0 : -1;
    } catch (const std::bad_alloc &) {
        return -2;
    }
}

const char *fltmap_find(const fltmap *m, int type, int number)
{
    auto it = m->find(std::make_pair(type, number));
    return it == m->end() ? nullptr : it->second;
}

// Returns nullptr when the run is newly inserted; otherwise returns the run already in the set
// that compares equal, and the set is left unchanged.
const zvc_run *ctmap_add(ctmap *m, int first, int count)
{
    auto res = m->insert(zvc_run{first, count});
    return res.second ? nullptr : &*res.first;
}
