#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace VelkarnHost
{
// Checks, before DCMTK reads a DICOM file held in memory, that no element
// announces a value longer than the bytes that follow it. DCMTK allocates an
// element's whole announced length before reading the value, so without
// this a few hundred bytes could make it reserve up to 4 GiB.
//
// Walks the file meta information and the data set (sequences and items are
// entered, so nested elements are checked as well). Returns false with a
// reason in "error" for an element that cannot fit; true when every element
// fits, and also when the walk meets what it does not follow (a deflated
// data set, an undefined-length UN value, bytes that are not an element):
// DCMTK then judges the file. Thread-safe (pure function).
bool CheckElementLengths(std::string_view content, std::string& error);

// The same for a file of "size" bytes, read through a small window (the
// descriptor's offset is not used). A read failure is a failure too.
bool CheckElementLengths(int fd, uint64_t size, std::string& error);
}  // namespace VelkarnHost
