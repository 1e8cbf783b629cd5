/* The hash index of a store's entries by their 32-byte key. */
#include <stdlib.h>
#include <string.h>

#include "scancache_int.h"

#define INDEX_FIRST_SLOTS 64

static uint64_t index_tag(const unsigned char *key)
{
    uint64_t tag;
    memcpy(&tag, key, sizeof(tag));
    return tag;
}

ScanCacheIndex::~ScanCacheIndex()
{
    free(m_slots);
}

cachenode *ScanCacheIndex::Find(const unsigned char key[SCANCACHE_KEY_LEN]) const
{
    if (m_slots == nullptr)
        return nullptr;
    uint64_t tag = index_tag(key);
    for (size_t i = Home(tag);; i = (i + 1) & m_mask) {
        const Slot &slot = m_slots[i];
        if (slot.node == nullptr)
            return nullptr;
        if (slot.tag == tag && memcmp(slot.node->key, key, SCANCACHE_KEY_LEN) == 0)
            return slot.node;
    }
}

/* Twice the slots, every entry placed again; the old table stays when
 * memory is short. */
bool ScanCacheIndex::Grow()
{
    size_t slots = m_slots == nullptr ? INDEX_FIRST_SLOTS : (m_mask + 1) * 2;
    Slot *fresh = (Slot *)calloc(slots, sizeof(Slot));
    if (fresh == nullptr)
        return false;
    size_t mask = slots - 1;
    for (size_t i = 0; m_slots != nullptr && i <= m_mask; i++) {
        if (m_slots[i].node == nullptr)
            continue;
        size_t j = (size_t)m_slots[i].tag & mask;
        while (fresh[j].node != nullptr)
            j = (j + 1) & mask;
        fresh[j] = m_slots[i];
    }
    free(m_slots);
    m_slots = fresh;
    m_mask = mask;
    return true;
}

ScanCacheIndex::Added ScanCacheIndex::Insert(cachenode *node)
{
    if (Find(node->key) != nullptr)
        return SAME_KEY;
    /* At most half full, so that probes stay short. */
    if ((m_count + 1) * 2 > (m_slots == nullptr ? 0 : m_mask + 1) && !Grow())
        return NO_MEMORY;
    uint64_t tag = index_tag(node->key);
    size_t i = Home(tag);
    while (m_slots[i].node != nullptr)
        i = (i + 1) & m_mask;
    m_slots[i].tag = tag;
    m_slots[i].node = node;
    m_count++;
    return ADDED;
}

void ScanCacheIndex::Remove(const cachenode *node)
{
    if (m_slots == nullptr)
        return;
    size_t i = Home(index_tag(node->key));
    while (m_slots[i].node != node) {
        if (m_slots[i].node == nullptr)
            return;   /* not in the index */
        i = (i + 1) & m_mask;
    }
    /* Backward shift: every later slot of the run that may move closer to
     * its home moves into the hole, so no probe meets a gap too early. */
    for (size_t j = (i + 1) & m_mask;; j = (j + 1) & m_mask) {
        if (m_slots[j].node == nullptr)
            break;
        size_t home = Home(m_slots[j].tag);
        /* j's home lies cyclically in (i, j]: it must stay where it is. */
        bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!stays) {
            m_slots[i] = m_slots[j];
            i = j;
        }
    }
    m_slots[i].node = nullptr;
    m_count--;
}

void ScanCacheIndex::Clear()
{
    free(m_slots);
    m_slots = nullptr;
    m_mask = 0;
    m_count = 0;
}
