#ifndef SIGNINGKEY_H
#define SIGNINGKEY_H

#include <QByteArray>
#include <QString>

// The author's private Ed25519 key, a PEM file that signs releases. The mod's
// settings.ini carries its public half as one line of base64
// (ReleaseSignature checks signatures against that).
class SigningKey
{
public:
    explicit SigningKey(const QString &fileName)
        : file(fileName)
    {
    }

    // Writes a new key to the file, readable by its owner only; an existing
    // file is never overwritten.
    bool generate();
    // Reads the key's public half from the file.
    bool load();
    // The base64 public key, once generated or loaded.
    QByteArray publicKey() const { return publicHalf; }
    // The base64 signature of message, with the key the file holds now.
    bool sign(const QByteArray &message, QByteArray *signature);

    QString fileName() const { return file; }
    QString errorString() const { return error; }

private:
    QString file;
    QByteArray publicHalf;
    QString error;
};

#endif // SIGNINGKEY_H
