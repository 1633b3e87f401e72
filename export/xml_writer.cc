#include "export/xml_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/error.h"
#include "base/utf8.h"

namespace vorta {
namespace {

constexpr size_t kChunkSize = 64 * 1024;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// What a byte of text asks of the escaper.
enum ByteClass : uint8_t { kPlain, kEscape, kInvalid, kMultiByte };

constexpr std::array<ByteClass, 256> MakeByteClasses() {
  std::array<ByteClass, 256> classes{};
  for (int b = 0; b < 0x20; ++b) classes[b] = kInvalid;
  classes['\t'] = kPlain;
  classes['\n'] = kPlain;
  for (char c : {'&', '<', '>', '\r'}) classes[static_cast<uint8_t>(c)] = kEscape;
  for (int b = 0x80; b < 0x100; ++b) classes[b] = kMultiByte;
  return classes;
}
constexpr std::array<ByteClass, 256> kByteClasses = MakeByteClasses();

std::string_view EscapeOf(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return "&#13;";
  }
}

// U+FFFE and U+FFFF are well-formed UTF-8 but no XML characters.
bool IsXmlNonCharacter(const char* s, size_t length) {
  return length == 3 && static_cast<uint8_t>(s[0]) == 0xEF && static_cast<uint8_t>(s[1]) == 0xBF &&
         static_cast<uint8_t>(s[2]) >= 0xBE;
}

// Whether the 8 bytes of `w` may all be plain: none below 0x20 (tab and LF
// included), none from 0x80 and none of "&<>". A word said not to be is
// looked at byte by byte, so only the "yes" must be exact.
inline bool MaybeAllPlain(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  const auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  // "<" and ">" differ in one bit: both are ">" with that bit set.
  return (below_space | (w & kHighs) | has_zero(w ^ (kOnes * '&')) |
          has_zero((w | (kOnes * 0x02)) ^ (kOnes * '>'))) == 0;
}

// The first byte at or after `p` (before `end`) that is not plain, or `end`.
inline const char* SkipPlain(const char* p, const char* end) {
  for (;;) {
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (MaybeAllPlain(w)) {
        p += 8;
        continue;
      }
    }
    const char* const stop = end - p >= 8 ? p + 8 : end;
    while (p < stop && kByteClasses[static_cast<uint8_t>(*p)] == kPlain) ++p;
    if (p != stop || p == end) return p;
  }
}

// Whether the `n` bytes at `p` may all be plain (MaybeAllPlain), reading
// them a word at a time and never beyond them: the last word overlaps the
// one before it, and fewer than 8 bytes are put in a word of plain bytes.
// The text is read where it lies, not from the output just written, whose
// small stores a word-sized load would have to wait for.
inline bool MaybeAllPlainText(const char* p, size_t n) {
  uint64_t w;
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      if (!MaybeAllPlain(w)) return false;
    }
    if (n % 8 == 0) return true;
    std::memcpy(&w, p + n - 8, 8);
    return MaybeAllPlain(w);
  }
  w = 0x5f5f5f5f5f5f5f5f;  // "________"
  if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    w = head | (uint64_t{tail} << 32);
  } else if (n > 0) {
    w = (w & ~uint64_t{0xffffff}) | static_cast<uint8_t>(p[0]) |
        (uint64_t{static_cast<uint8_t>(p[n / 2])} << 8) |
        (uint64_t{static_cast<uint8_t>(p[n - 1])} << 16);
  }
  return MaybeAllPlain(w);
}

// Escapes `text` as AppendEscapedText says, handing the output in pieces to
// `put(const char*, size_t)`: runs of text that need nothing, and substitutes.
template <class Put>
void EscapeText(std::string_view text, Put put) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = p;
  for (;;) {
    p = SkipPlain(p, end);
    if (p == end) break;
    const ByteClass cls = kByteClasses[static_cast<uint8_t>(*p)];
    size_t bad = 1;  // the bytes one substitute stands for
    if (cls == kMultiByte) {
      const Utf8Char c = ReadUtf8(std::string_view(p, static_cast<size_t>(end - p)));
      if (c.valid && !IsXmlNonCharacter(p, c.length)) {
        p += c.length;
        continue;
      }
      bad = c.length;  // an ill-formed subpart, or the whole non-character
    }
    const std::string_view substitute = cls == kEscape ? EscapeOf(*p) : kReplacement;
    put(run, static_cast<size_t>(p - run));
    put(substitute.data(), substitute.size());
    p += bad;
    run = p;
  }
  put(run, static_cast<size_t>(end - run));
}

// Copies `n` bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two words
// that overlap.
template <class Word>
void CopyTwoWords(char* to, const char* from, size_t n) {
  Word head, tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

// Copies `n` bytes; short copies, the names and numbers of most elements,
// without a call.
inline void CopyBytes(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    CopyTwoWords<uint64_t>(to, from, n);
  } else if (n >= 4) {
    CopyTwoWords<uint32_t>(to, from, n);
  } else if (n > 0) {
    // 1 to 3 bytes: the first, the middle and the last (some the same).
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// Escapes `text` as EscapeText does, a long one a chunk at a time, each cut
// where a character starts, calling `between()` after each chunk so that
// memory does not grow with the size of a value. Most texts need no escape:
// checked a word at a time, then handed on at once.
template <class Put, class Between>
void EscapeInPieces(std::string_view text, Put put, Between between) {
  while (text.size() > kChunkSize) {
    size_t cut = kChunkSize;
    // Back over at most three continuation bytes to the start of a character;
    // ill-formed text has none to find, and is cut where it stands.
    for (int back = 0; back < 3 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80; ++back) {
      --cut;
    }
    if ((static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) cut = kChunkSize;
    EscapeText(text.substr(0, cut), put);
    text.remove_prefix(cut);
    between();
  }
  if (MaybeAllPlainText(text.data(), text.size())) {
    put(text.data(), text.size());
    return;
  }
  EscapeText(text, put);
}

// Writes at `p` the text element `name` holding `text` ("<name/>" when the
// text is empty) and returns its end; nullptr, writing nothing that counts,
// when the text has a character to escape. REQUIRES: room for
// 2 * name.size() + text.size() + 5 bytes at `p`.
inline char* PutTextElement(char* p, std::string_view name, std::string_view text) {
  if (!MaybeAllPlainText(text.data(), text.size())) return nullptr;
  *p++ = '<';
  CopyBytes(p, name.data(), name.size());
  p += name.size();
  if (text.empty()) {
    *p++ = '/';
    *p++ = '>';
    return p;
  }
  *p++ = '>';
  CopyBytes(p, text.data(), text.size());
  p += text.size();
  *p++ = '<';
  *p++ = '/';
  CopyBytes(p, name.data(), name.size());
  p += name.size();
  *p++ = '>';
  return p;
}

}  // namespace

void AppendEscapedText(std::string_view text, std::string* out) {
  EscapeText(text, [out](const char* data, size_t size) { out->append(data, size); });
}

void XmlContent::AddTextElement(std::string_view name, std::string_view text) {
  if (text.size() <= kChunkSize) {
    if (char* const end = PutTextElement(Room(2 * name.size() + text.size() + 5), name, text)) {
      size_ = static_cast<size_t>(end - data_.get());
      return;
    }
  }
  const auto put = [this](const char* data, size_t size) {
    CopyBytes(Room(size), data, size);
    size_ += size;
  };
  put("<", 1);
  put(name.data(), name.size());
  if (text.empty()) {
    put("/>", 2);
    return;
  }
  put(">", 1);
  // In the pieces XmlWriter escapes a long text in, so that even an
  // ill-formed one cut between two pieces comes out the same.
  EscapeInPieces(text, put, [] {});
  put("</", 2);
  put(name.data(), name.size());
  put(">", 1);
}

void XmlContent::Grow(size_t n) {
  const size_t capacity = std::max({capacity_ * 2, size_ + n, size_t{4096}});
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

XmlWriter::XmlWriter()
    : buffer_(std::make_unique_for_overwrite<char[]>(kChunkSize + 4096)),
      capacity_(kChunkSize + 4096) {}

void XmlWriter::Grow(size_t n) {
  const size_t capacity = std::max(capacity_ * 2, size_ + n);
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  std::memcpy(grown.get(), buffer_.get(), size_);
  buffer_ = std::move(grown);
  capacity_ = capacity;
}

void XmlWriter::Put(std::string_view s) {
  CopyBytes(Room(s.size()), s.data(), s.size());
  size_ += s.size();
}

XmlDocument::Element XmlWriter::Begin(WritableFile& out, std::string_view root_name) {
  if (out_ != nullptr) throw Error("xml document: begun while another is open");
  out_ = &out;
  size_ = 0;
  names_.clear();
  open_.clear();
  Put(kXmlDeclaration);
  Put('<');
  Put(root_name);
  names_.append(root_name);
  open_.push_back({0, static_cast<uint32_t>(root_name.size()), State::kStartTagOpen});
  return 0;
}

void XmlWriter::Finish() {
  if (out_ == nullptr) throw Error("xml document: finished while none is open");
  CloseDeeperThan(-1);
  WritableFile* out = out_;
  out_ = nullptr;
  out->Append(std::string_view(buffer_.get(), size_));
  size_ = 0;
}

void XmlWriter::Abandon() {
  out_ = nullptr;
  size_ = 0;
  names_.clear();
  open_.clear();
}

XmlDocument::Element XmlWriter::AddElement(Element parent, std::string_view name) {
  OpenChildOf(parent, name);
  open_.push_back({static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(name.size()),
                   State::kStartTagOpen});
  names_.append(name);
  return parent + 1;
}

void XmlWriter::SetText(Element element, std::string_view text) {
  if (element + 1 != static_cast<Element>(open_.size()) ||
      open_.back().state != State::kStartTagOpen) {
    throw Error("xml document: text set on an element that is not freshly added");
  }
  if (text.empty()) {
    open_.back().state = State::kEmptyText;
    return;
  }
  open_.back().state = State::kContent;
  Put('>');
  AppendText(text);
  FlushIfFull();
}

void XmlWriter::AddTextElement(Element parent, std::string_view name, std::string_view text) {
  if (out_ == nullptr || parent < 0 || parent + 1 != static_cast<Element>(open_.size()) ||
      text.size() > kChunkSize) {
    // Elements to close first, misuse, or a text written in chunks.
    OpenChildOf(parent, name);
    if (text.empty()) {
      Put("/>");
    } else {
      Put('>');
      AppendText(text);
      PutEndTag(name);
    }
    FlushIfFull();
    return;
  }
  // A child of the last element opened, the common case: the whole element
  // at once (PutTextElement), escaped only when its text has a character to
  // replace.
  OpenElement& top = open_.back();
  char* const start = Room(2 * name.size() + text.size() + 6);
  char* p = start;
  if (top.state != State::kContent) *p++ = '>';
  top.state = State::kContent;
  if (char* const end = PutTextElement(p, name, text)) {
    size_ += static_cast<size_t>(end - start);
  } else {
    *p++ = '<';
    CopyBytes(p, name.data(), name.size());
    p += name.size();
    *p++ = '>';
    size_ += static_cast<size_t>(p - start);
    EscapeText(text, [this](const char* data, size_t size) { Put(std::string_view(data, size)); });
    PutEndTag(name);
  }
  FlushIfFull();
}

void XmlWriter::AddContent(Element parent, std::string_view content) {
  if (out_ == nullptr || parent < 0 || parent >= static_cast<Element>(open_.size())) {
    throw Error("xml document: content added under no open parent");
  }
  if (content.empty()) return;
  CloseDeeperThan(parent);
  OpenElement& top = open_.back();
  if (top.state != State::kContent) Put('>');
  top.state = State::kContent;
  // A chunk at a time, so that a large content does not grow the buffer.
  while (!content.empty()) {
    const size_t piece = std::min(content.size(), kChunkSize);
    Put(content.substr(0, piece));
    content.remove_prefix(piece);
    FlushIfFull();
  }
}

void XmlWriter::PutEndTag(std::string_view name) {
  char* end_tag = Room(name.size() + 3);
  end_tag[0] = '<';
  end_tag[1] = '/';
  CopyBytes(end_tag + 2, name.data(), name.size());
  end_tag[name.size() + 2] = '>';
  size_ += name.size() + 3;
}

// Closes what lies below `parent`, ends the parent's start tag and begins the
// child's: "<name", left open for text, children or "/>".
void XmlWriter::OpenChildOf(Element parent, std::string_view name) {
  if (out_ == nullptr || parent < 0 || parent >= static_cast<Element>(open_.size())) {
    throw Error("xml document: element <" + std::string(name) + "> added under no open parent");
  }
  CloseDeeperThan(parent);
  OpenElement& top = open_.back();
  // "><name" or "<name" in one piece.
  const bool end_start_tag = top.state != State::kContent;
  top.state = State::kContent;
  char* tag = Room(name.size() + 2);
  if (end_start_tag) *tag++ = '>';
  *tag = '<';
  CopyBytes(tag + 1, name.data(), name.size());
  size_ += name.size() + 1 + (end_start_tag ? 1 : 0);
}

void XmlWriter::CloseDeeperThan(Element depth) {
  while (static_cast<Element>(open_.size()) > depth + 1) CloseLast();
}

void XmlWriter::CloseLast() {
  const OpenElement top = open_.back();
  open_.pop_back();
  if (top.state == State::kContent) {
    Put("</");
    Put(std::string_view(names_).substr(top.name_offset, top.name_size));
    Put('>');
  } else {
    Put("/>");
  }
  names_.resize(top.name_offset);
  FlushIfFull();
}

// A long text goes out a chunk at a time, each cut where a character starts,
// so that memory does not grow with the size of a value.
void XmlWriter::AppendText(std::string_view text) {
  EscapeInPieces(
      text,
      [this](const char* data, size_t size) {
        CopyBytes(Room(size), data, size);
        size_ += size;
      },
      [this] { FlushIfFull(); });
}

void XmlWriter::FlushIfFull() {
  if (size_ < kChunkSize) return;
  out_->Append(std::string_view(buffer_.get(), size_));
  size_ = 0;
}

}  // namespace vorta
