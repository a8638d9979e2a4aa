#include "inifile.h"

namespace {

// Windows-1251 from 0x80 to 0xBF (0x98 is unassigned); from 0xC0 on it is the Russian
// alphabet in order, U+0410 to U+044F.
const char16_t windows1251Upper[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

QString fromWindows1251(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const uchar code = uchar(byte);
        if (code < 0x80)
            text.append(QLatin1Char(byte));
        else if (code < 0xC0)
            text.append(QChar(windows1251Upper[code - 0x80]));
        else
            text.append(QChar(0x0410 + code - 0xC0));
    }
    return text;
}

QString fromUtf16(const QByteArray &bytes, bool bigEndian)
{
    QString text;
    text.reserve(bytes.size() / 2);
    for (int i = 0; i + 1 < bytes.size(); i += 2) {
        const int first = uchar(bytes.at(i));
        const int second = uchar(bytes.at(i + 1));
        text.append(QChar(bigEndian ? first << 8 | second : second << 8 | first));
    }
    return text;
}

} // namespace

namespace Ini {

bool isUtf8(const QByteArray &bytes)
{
    // A malformed sequence decodes to U+FFFD, which does not encode back to it. The size is given
    // because Qt 5 would stop at a NUL.
    return QString::fromUtf8(bytes.constData(), bytes.size()).toUtf8() == bytes;
}

std::unique_ptr<QSettings> open(const QString &fileName)
{
    auto settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 reads and writes INI files as UTF-8 already, and has no codec setting.
    settings->setIniCodec("UTF-8");
#endif
    return settings;
}

QByteArray toUtf8(const QByteArray &content, Encoding *encoding)
{
    *encoding = Encoding::Utf8;
    if (content.startsWith("\xEF\xBB\xBF"))
        return content.mid(3);
    if (content.startsWith("\xFF\xFE")) {
        *encoding = Encoding::Utf16LittleEndian;
        return fromUtf16(content.mid(2), false).toUtf8();
    }
    if (content.startsWith("\xFE\xFF")) {
        *encoding = Encoding::Utf16BigEndian;
        return fromUtf16(content.mid(2), true).toUtf8();
    }
    if (isUtf8(content))
        return content;
    *encoding = Encoding::Windows1251;
    return fromWindows1251(content).toUtf8();
}

QString encodingName(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        break;
    case Encoding::Utf16LittleEndian:
        return QStringLiteral("UTF-16 LE");
    case Encoding::Utf16BigEndian:
        return QStringLiteral("UTF-16 BE");
    case Encoding::Windows1251:
        return QStringLiteral("Windows-1251");
    }
    return QStringLiteral("UTF-8");
}

} // namespace Ini
