#pragma once

#include <string>
#include <vector>

namespace VelkarnHost
{
// The candidate that "word" most likely misspells: the nearest by edit
// distance (insertions, deletions, substitutions and swaps of two neighbours,
// letter case ignored), when it is at most 2 edits away. Empty when none is
// that close; the first of equals wins. Pure.
std::string FindClosestWord(const std::string& word, const std::vector<std::string>& candidates);
}  // namespace VelkarnHost
