#ifndef SHA256_H
#define SHA256_H

#include <QByteArray>

class QIODevice;

struct evp_md_ctx_st;

// SHA-256 through OpenSSL, which uses the CPU's SHA instructions: about ten
// times the speed of QCryptographicHash, so checking a large package does
// not slow its download down.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(const char *data, qint64 size);
    // Adds the first length bytes of the open device (all of it when length is -1),
    // a slice at a time; false when it could not read them.
    bool addFile(QIODevice *device, qint64 length = -1);
    // The digest as lower-case hex; call once, after the last addData().
    QByteArray hexResult();

    // True for a digest as hexResult() writes it: 64 lower-case hex digits.
    static bool isHexDigest(const QByteArray &text);

private:
    evp_md_ctx_st *context;
};

#endif // SHA256_H
