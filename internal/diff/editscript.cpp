#include "internal/diff/editscript.h"

#include <algorithm>

namespace verdaline::diff {

namespace {

using Lines = std::vector<std::string_view>;

/// dtl's cut: a search that has recorded this many points keeps the path it
/// has found and starts again from its end.
constexpr size_t kMaxPoints = 2000000;

/// A point a snake reached, and the point before it on its path.
struct Point {
  long long x, y, before;
};

/// The search over the sequences `a` (the shorter, or the second where both
/// are as long) and `b`, from `from` on, as dtl runs it.
class Search {
 public:
  Search(const Lines& a, const Lines& b, size_t from)
      : swapped_(!(a.size() < b.size())), a_(swapped_ ? b : a), b_(swapped_ ? a : b), ax_(from), by_(from) {}

  std::vector<Change> Run() {
    long long m = size(a_, ax_), n = size(b_, by_);
    path_.assign(static_cast<size_t>(m + n + 3), -1);
    for (;;) {
      m = size(a_, ax_), n = size(b_, by_);
      m_ = m, n_ = n, delta_ = n - m, offset_ = m + 1;
      fp_.assign(static_cast<size_t>(m + n + 3), -1);
      points_.clear();
      for (long long p = 0;; ++p) {
        for (long long k = -p; k <= delta_ - 1; ++k) step(k);
        for (long long k = delta_ + p; k >= delta_ + 1; --k) step(k);
        step(delta_);
        if (fp(delta_) == n_ || points_.size() >= kMaxPoints) break;
      }
      if (record()) break;
      std::fill(path_.begin(), path_.end(), -1);
    }
    close();
    return std::move(changes_);
  }

 private:
  static long long size(const Lines& s, size_t from) { return static_cast<long long>(s.size() - from); }
  long long& fp(long long k) { return fp_[static_cast<size_t>(k + offset_)]; }
  long long& path(long long k) { return path_[static_cast<size_t>(k + offset_)]; }

  void step(long long k) { fp(k) = snake(k, fp(k - 1) + 1, fp(k + 1)); }

  // The furthest point on diagonal k, from the better of its neighbours.
  long long snake(long long k, long long above, long long below) {
    const long long before = above > below ? path(k - 1) : path(k + 1);
    long long y = std::max(above, below), x = y - k;
    while (x >= 0 && x < m_ && y < n_ &&
           a_[ax_ + static_cast<size_t>(x)] == b_[by_ + static_cast<size_t>(y)]) {
      ++x, ++y;
    }
    path(k) = static_cast<long long>(points_.size());
    points_.push_back({x, y, before});
    return y;
  }

  // Walks the path to the furthest point on diagonal delta, as dtl records
  // it; false where the search was cut before the end, which then goes on
  // from that point.
  bool record() {
    std::vector<const Point*> trail;
    for (long long r = path(delta_); r != -1; r = points_[static_cast<size_t>(r)].before) {
      trail.push_back(&points_[static_cast<size_t>(r)]);
    }
    long long px = 0, py = 0;
    for (size_t i = trail.size(); i-- > 0;) {
      const Point& to = *trail[i];
      while (px < to.x || py < to.y) {
        if (to.y - to.x > py - px) {
          stepB();
          ++py;
        } else if (to.y - to.x < py - px) {
          stepA();
          ++px;
        } else {
          common();
          ++px, ++py;
        }
      }
    }
    ax_ += static_cast<size_t>(px), by_ += static_cast<size_t>(py);
    return px >= m_ && py >= n_;
  }

  // One line of the old text removed, one of the new added, one common to both.
  void removed() {
    open();
    ++changes_.back().aCount;
  }
  void added() {
    open();
    ++changes_.back().bCount;
  }
  void common() {
    close();
    ++oldLine_, ++newLine_;
  }
  void stepA() { swapped_ ? added() : removed(); }
  void stepB() { swapped_ ? removed() : added(); }

  void open() {
    if (inChange_) return;
    changes_.push_back({oldLine_, 0, newLine_, 0});
    inChange_ = true;
  }
  void close() {
    if (!inChange_) return;
    oldLine_ += changes_.back().aCount, newLine_ += changes_.back().bCount;
    inChange_ = false;
  }

  const bool swapped_;
  const Lines& a_;
  const Lines& b_;
  size_t ax_, by_;  // where the current search starts in a_ and b_
  long long m_ = 0, n_ = 0, delta_ = 0, offset_ = 0;
  std::vector<long long> fp_, path_;
  std::vector<Point> points_;
  std::vector<Change> changes_;
  size_t oldLine_ = ax_, newLine_ = by_;  // lines of each text before the next step
  bool inChange_ = false;
};

}  // namespace

std::vector<Change> EditScript(const Lines& a, const Lines& b, size_t from) { return Search(a, b, from).Run(); }

}  // namespace verdaline::diff
