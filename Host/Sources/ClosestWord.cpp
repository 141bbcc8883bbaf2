#include "Host/Sources/ClosestWord.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace VelkarnHost
{
namespace
{
std::string ToLower(const std::string& text)
{
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Optimal string alignment distance (Damerau-Levenshtein without moves of
// substrings): what typing mistakes are made of.
size_t EditDistance(const std::string& a, const std::string& b)
{
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++)
  {
    d[i][0] = i;
  }
  for (size_t j = 0; j <= b.size(); j++)
  {
    d[0][j] = j;
  }
  for (size_t i = 1; i <= a.size(); i++)
  {
    for (size_t j = 1; j <= b.size(); j++)
    {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
      {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}
}  // namespace

std::string FindClosestWord(const std::string& word, const std::vector<std::string>& candidates)
{
  // Configuration keys are short: the edits are counted on at most this
  // many characters, which bounds the work for any input.
  static const size_t maximumLength = 64;
  const std::string lowerWord = ToLower(word.substr(0, maximumLength));

  std::string closest;
  size_t best = std::numeric_limits<size_t>::max();
  for (const std::string& candidate : candidates)
  {
    const size_t distance = EditDistance(lowerWord, ToLower(candidate));
    if (distance < best)
    {
      best = distance;
      closest = candidate;
    }
  }
  return best <= 2 ? closest : std::string();
}
}  // namespace VelkarnHost
