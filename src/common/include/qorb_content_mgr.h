/* Content cipher of the runtime library: AES-256-GCM under the library's
 * constant key and IV, used as a pure keystream (no header, no tag), so the
 * encrypted form is exactly as long as the plain one.  Nothing
 * authenticates the content: a wrong key or damage yields wrong bytes, and
 * the consumer's parser is what rejects them. */
#ifndef QORB_CONTENT_MGR_H
#define QORB_CONTENT_MGR_H

class ContentMgr {
public:
    static ContentMgr *GetInstance();

    ContentMgr() {}
    virtual ~ContentMgr() {}
    ContentMgr(const ContentMgr &) = delete;
    ContentMgr &operator=(const ContentMgr &) = delete;

    /* out holds at least in_len bytes; out_len is 0 on entry and the number
     * of bytes produced on return. */
    bool EncryptContentAES256GCM(unsigned char *in, int in_len, unsigned char *out, int &out_len);
    bool DecryptContentAES256GCM(unsigned char *in, int in_len, unsigned char *out, int &out_len);

    /* The file functions take a regular file only, refused (EINVAL, EISDIR
     * for a folder) without waiting on a FIFO; a pseudo-file that says size 0 is read to its end.
     * On failure errno says why. */

    /* *buffer: malloc'ed plain content (free with free()), length in length;
     * both untouched on failure.  The file is decrypted in the buffer it is
     * read into. */
    bool DecryptFileToBuffer(const char *path, char **buffer, int &length);

    /* The input is streamed through the cipher in blocks into a temporary
     * file beside the output, which is renamed into place only once all of
     * the input was read, transformed and written; on failure an existing
     * output file keeps its contents.  Memory use does not grow with the
     * file. */
    bool DecryptFile(const char *in_path, const char *out_path);
    bool EncryptFile(const char *in_path, const char *out_path);
};

#endif /* QORB_CONTENT_MGR_H */
