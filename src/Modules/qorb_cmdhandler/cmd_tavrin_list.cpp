/* Suspicious-object list files: "TavrinListCDF.dat" for source type 0,
 * "TavrinListUDF.dat" for the others, each an int32 count and 64-byte
 * records, absent when the list is empty. */
#include "cmd_tavrin_list.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "cmd_config_text.h"
#include "qorb_file.h"
#include "qorb_log.h"

/* The texts of an item are read at most this long. */
#define TAVRIN_TEXT_MAX 63

static std::string tavrin_text(const wxString &text)
{
    std::string s = config_text_to_multibyte(text);
    if (s.size() > TAVRIN_TEXT_MAX)
        s.resize(TAVRIN_TEXT_MAX);
    return s;
}

static int tavrin_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

void tavrin_config_from_item(const ZvaPluginAm::CAmSuspiciousObject &item, tavrin_config *rec)
{
    memset(rec, 0, sizeof(*rec));
    std::string crc = tavrin_text(item.m_filterCRC);
    rec->filter_crc = (uint32_t)strtoul(crc.c_str(), NULL, 16);
    rec->source_type = item.m_sourceType;
    rec->action = cmd_map_action(item.m_detectedAction);
    rec->expire_time = item.m_expireTime;
    std::string sha1 = tavrin_text(item.m_sha1);
    /* Missing digits count as 0, as a character that is no digit does. */
    for (size_t i = 0; i < TAVRIN_SHA1_LEN; i++) {
        int hi = 2 * i < sha1.size() ? tavrin_hex_digit(sha1[2 * i]) : 0;
        int lo = 2 * i + 1 < sha1.size() ? tavrin_hex_digit(sha1[2 * i + 1]) : 0;
        rec->sha1[i] = (uint8_t)(hi << 4 | lo);
    }
    std::string name = tavrin_text(item.m_ruleName);
    memcpy(rec->rule_name, name.data(), name.size() < TAVRIN_RULE_NAME_LEN - 1 ? name.size()
                                                                              : TAVRIN_RULE_NAME_LEN - 1);
}

/* The whole list file as bytes: count, then the records. */
static std::string tavrin_list_bytes(const std::vector<tavrin_config> &records)
{
    std::string out;
    int32_t count = (int32_t)records.size();
    uint8_t le[4] = {(uint8_t)count, (uint8_t)(count >> 8), (uint8_t)(count >> 16),
                     (uint8_t)(count >> 24)};
    out.append((const char *)le, sizeof(le));
    for (const tavrin_config &r : records)
        out.append((const char *)&r, sizeof(r));
    return out;
}

/* The file's first bytes, at most limit + 1 of them: enough to tell
 * whether it holds limit bytes.  0, ENOENT when it is absent, or why it
 * cannot be read: EINVAL or EISDIR for no regular file (a FIFO in its place
 * would hold the command). */
static int tavrin_read_file(const char *path, size_t limit, std::string &out)
{
    FILE *fp = qorb_file_open_regular(path);
    if (fp == NULL)
        return errno;
    char buf[1024];
    size_t n;
    out.clear();
    while (out.size() <= limit && (n = fread(buf, 1, sizeof(buf), fp)) > 0)
        out.append(buf, n);
    int err = ferror(fp) != 0 ? EIO : 0;
    fclose(fp);
    return err;
}

/* One list's new bytes to a synced temporary beside it, or its removal,
 * when they differ from the file's; nothing is in place yet. */
static int tavrin_list_prepare(const char *tmp_path, const char *list_path,
                               const std::vector<tavrin_config> &records, tavrin_list_file *f)
{
    f->path = list_path;
    f->writer = NULL;
    f->remove = false;
    /* The bytes are compared in memory; a temporary of an interrupted
     * older writer goes. */
    unlink(tmp_path);
    std::string want = records.empty() ? std::string() : tavrin_list_bytes(records);
    std::string have;
    int rd = tavrin_read_file(list_path, want.size(), have);
    if (rd != 0 && rd != ENOENT) {
        /* Neither replaced nor removed once the document is stored: said now. */
        QORB_LOG(QORB_LOG_ERR, "[%s] %s cannot be read or replaced: %s(%d)", "write_tavrin_list_data", list_path,
                 strerror(rd), rd);
        return -rd;
    }
    bool exists = rd == 0;
    bool differ = records.empty() ? exists : (!exists || have != want);
    if (!differ) {
        QORB_LOG(QORB_LOG_NOTICE, "[%s] Write %d entries successfully, but no update", "write_tavrin_list_data",
                 (int)records.size());
        return 0;
    }
    if (records.empty()) {
        f->remove = true;
        return 0;
    }
    int err = qorb_file_writer_open(list_path, &f->writer);
    if (err == 0) {
        qorb_file_writer_write(f->writer, want.data(), want.size());
        err = qorb_file_writer_sync(f->writer);
    }
    if (err != 0) {
        qorb_file_writer_abort(f->writer);
        f->writer = NULL;
        QORB_LOG(QORB_LOG_ERR, "[%s] Write entry to file %s failed: %s(%d)", "write_tavrin_list_data", tmp_path,
                 strerror(err), err);
        QORB_LOG(QORB_LOG_ERR, "[%s] Write %s failed, delete it.", "write_tavrin_list_data", tmp_path);
        return -err;
    }
    f->records = (int)records.size();
    return 0;
}

/* Puts a prepared list in place; 1 when the file changed, 0 when it was
 * left, minus the error number when it could not be changed. */
static int tavrin_list_commit(tavrin_list_file *f)
{
    int err = 0;
    if (f->writer != NULL) {
        err = qorb_file_writer_commit(f->writer);
        f->writer = NULL;
    } else if (f->remove) {
        f->remove = false;
        if (unlink(f->path) != 0 && errno != ENOENT)
            err = errno;
    } else {
        return 0;
    }
    if (err != 0) {
        QORB_LOG(QORB_LOG_ERR, "[%s] Write %s failed: %s(%d)", "write_tavrin_list_data", f->path, strerror(err),
                 err);
        return -err;
    }
    QORB_LOG(QORB_LOG_NOTICE, "[%s] Write %d entries successfully, move to %s", "write_tavrin_list_data",
             f->records, f->path);
    return 1;
}

int write_tavrin_list_data(const char *tmp_path, const char *list_path,
                           const std::vector<tavrin_config> &records, int &changed)
{
    tavrin_list_file f;
    int rc = tavrin_list_prepare(tmp_path, list_path, records, &f);
    if (rc != 0)
        return rc;
    rc = tavrin_list_commit(&f);
    if (rc > 0)
        changed = 1;
    return rc < 0 ? rc : 0;
}

int tavrin_lists_prepare(const ZvaPluginAm::CAmSuspiciousObjects &list, tavrin_lists_update *u)
{
    QORB_LOG(QORB_LOG_NOTICE, "[%s] Total SuspiciousObjects entries is %d", "convert_tavrin_lists",
             (int)list.Count());
    std::vector<tavrin_config> cdf, udf;
    for (size_t i = 0; i < list.Count(); i++) {
        const ZvaPluginAm::CAmSuspiciousObject *item = list.ItemAt(i);
        if (item == nullptr)
            continue;
        tavrin_config rec;
        tavrin_config_from_item(*item, &rec);
        QORB_LOG(QORB_LOG_DEBUG,
                 "[%s] RuleName=%s FilterCRC=%s, SHA1=%s, DetectedAction=%d, SourceType=%d, ExpireTime=%lld",
                 "convert_tavrin_lists", rec.rule_name, tavrin_text(item->m_filterCRC).c_str(),
                 tavrin_text(item->m_sha1).c_str(), item->m_detectedAction, item->m_sourceType,
                 (long long)item->m_expireTime);
        (rec.source_type == 0 ? cdf : udf).push_back(rec);
    }
    int rc = tavrin_list_prepare(TAVRIN_LIST_CDF_TMP, TAVRIN_LIST_CDF, cdf, &u->cdf);
    if (rc != 0)
        return rc;
    rc = tavrin_list_prepare(TAVRIN_LIST_UDF_TMP, TAVRIN_LIST_UDF, udf, &u->udf);
    if (rc != 0)
        qorb_file_writer_abort(u->cdf.writer);
    return rc;
}

void tavrin_lists_commit(tavrin_lists_update *u, int &list_changed)
{
    /* The temporaries are written and synced: what is left is a rename or
     * a removal inside the same folder. */
    if (tavrin_list_commit(&u->cdf) > 0)
        list_changed = 1;
    if (tavrin_list_commit(&u->udf) > 0)
        list_changed = 1;
}

void tavrin_lists_abort(tavrin_lists_update *u)
{
    qorb_file_writer_abort(u->cdf.writer);
    qorb_file_writer_abort(u->udf.writer);
    u->cdf.writer = u->udf.writer = NULL;
}

void convert_tavrin_lists(const ZvaPluginAm::CAmSuspiciousObjects &list, int &list_changed)
{
    tavrin_lists_update u;
    if (tavrin_lists_prepare(list, &u) == 0)
        tavrin_lists_commit(&u, list_changed);
}
