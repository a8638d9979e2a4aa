#ifndef SIZETEXT_H
#define SIZETEXT_H

#include <QString>

// Sizes as the publishing tool shows them, to authors and, in a descriptor's Size, to players.
namespace SizeText {

// 1024-based: "512 B", "980 KB", "12.4 MB", "1.5 GB", "2.0 TB". Bytes and KB are whole numbers,
// larger units have one decimal; a value that would round to 1024 moves up a unit.
QString of(qint64 bytes);

} // namespace SizeText

#endif // SIZETEXT_H
