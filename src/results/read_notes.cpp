// results/read_notes.cpp - what the record readers pass over, counted and
// named within bounds.
#include <algorithm>

#include "results/clean_text.hpp"
#include "results/records.hpp"

namespace karvold::results {

void NameSample::add(std::string_view name) {
  // Cut before it is cleaned and compared, so long names that share their first kLongest bytes
  // count as one.
  const std::string n = clean_text(name.substr(0, kLongest));
  if (std::find(named_.begin(), named_.end(), n) != named_.end()) return;
  if (named_.size() < kNamed) {
    named_.push_back(n);
    return;
  }
  const auto at = std::lower_bound(others_.begin(), others_.end(), n);
  if (at != others_.end() && *at == n) return;
  // kTracked bounds both lists together. Once a new name finds them full, the size of others_ is
  // only a lower bound, which text() words as "more than".
  if (others_.size() + kNamed >= kTracked) {
    overflow_ = true;
    return;
  }
  others_.insert(at, n);
}

std::string NameSample::text() const {
  std::string s;
  for (const std::string& n : named_) s += (s.empty() ? "" : ", ") + n;
  if (overflow_)
    s += " and more than " + std::to_string(others_.size()) + " more";
  else if (!others_.empty())
    s += " and " + std::to_string(others_.size()) + " more";
  return s;
}

void ReadNotes::problem(std::string_view what) {
  for (Problem& p : problems)
    if (p.what == what) {
      ++p.count;
      return;
    }
  // The line kept is that of the first occurrence; later ones raise the count alone.
  problems.push_back({what, 1, line});
}

}  // namespace karvold::results
