#include "export/xml_writer.h"

#include <array>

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
bool IsXmlNonCharacter(std::string_view s, size_t length) {
  return length == 3 && static_cast<uint8_t>(s[0]) == 0xEF && static_cast<uint8_t>(s[1]) == 0xBF &&
         static_cast<uint8_t>(s[2]) >= 0xBE;
}

}  // namespace

void AppendEscapedText(std::string_view text, std::string* out) {
  size_t run_start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const ByteClass cls = kByteClasses[static_cast<uint8_t>(text[i])];
    if (cls == kPlain) {
      ++i;
      continue;
    }
    size_t bad = 1;  // the bytes one substitute stands for
    if (cls == kMultiByte) {
      const std::string_view rest(text.data() + i, text.size() - i);
      const Utf8Char c = ReadUtf8(rest);
      if (c.valid && !IsXmlNonCharacter(rest, c.length)) {
        i += c.length;
        continue;
      }
      bad = c.length;  // an ill-formed subpart, or the whole non-character
    }
    // Copy the run of plain text in one go, then the substitute.
    out->append(text.data() + run_start, i - run_start);
    out->append(cls == kEscape ? EscapeOf(text[i]) : kReplacement);
    i += bad;
    run_start = i;
  }
  out->append(text.data() + run_start, text.size() - run_start);
}

XmlWriter::XmlWriter() { buffer_.reserve(kChunkSize + 4096); }

XmlDocument::Element XmlWriter::Begin(WritableFile& out, std::string_view root_name) {
  if (out_ != nullptr) throw Error("xml document: begun while another is open");
  out_ = &out;
  buffer_.clear();
  names_.clear();
  open_.clear();
  buffer_.append(kXmlDeclaration);
  buffer_ += '<';
  buffer_.append(root_name);
  names_.append(root_name);
  open_.push_back({0, static_cast<uint32_t>(root_name.size()), State::kStartTagOpen});
  return 0;
}

void XmlWriter::Finish() {
  if (out_ == nullptr) throw Error("xml document: finished while none is open");
  CloseDeeperThan(-1);
  WritableFile* out = out_;
  out_ = nullptr;
  out->Append(buffer_);
  buffer_.clear();
}

void XmlWriter::Abandon() {
  out_ = nullptr;
  buffer_.clear();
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
  buffer_ += '>';
  AppendText(text);
  FlushIfFull();
}

void XmlWriter::AddTextElement(Element parent, std::string_view name, std::string_view text) {
  OpenChildOf(parent, name);
  if (text.empty()) {
    buffer_.append("/>");
  } else {
    buffer_ += '>';
    AppendText(text);
    buffer_.append("</");
    buffer_.append(name);
    buffer_ += '>';
  }
  FlushIfFull();
}

// Closes what lies below `parent`, ends the parent's start tag and begins the
// child's: "<name", left open for text, children or "/>".
void XmlWriter::OpenChildOf(Element parent, std::string_view name) {
  if (out_ == nullptr || parent < 0 || parent >= static_cast<Element>(open_.size())) {
    throw Error("xml document: element <" + std::string(name) + "> added under no open parent");
  }
  CloseDeeperThan(parent);
  OpenElement& top = open_.back();
  if (top.state != State::kContent) {
    buffer_ += '>';
    top.state = State::kContent;
  }
  buffer_ += '<';
  buffer_.append(name);
}

void XmlWriter::CloseDeeperThan(Element depth) {
  while (static_cast<Element>(open_.size()) > depth + 1) CloseLast();
}

void XmlWriter::CloseLast() {
  const OpenElement top = open_.back();
  open_.pop_back();
  if (top.state == State::kContent) {
    buffer_.append("</");
    buffer_.append(names_, top.name_offset, top.name_size);
    buffer_ += '>';
  } else {
    buffer_.append("/>");
  }
  names_.resize(top.name_offset);
  FlushIfFull();
}

// A long text goes out a chunk at a time, each cut where a character starts,
// so that memory does not grow with the size of a value.
void XmlWriter::AppendText(std::string_view text) {
  while (text.size() > kChunkSize) {
    size_t cut = kChunkSize;
    // Back over at most three continuation bytes to the start of a character;
    // ill-formed text has none to find, and is cut where it stands.
    for (int back = 0; back < 3 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80; ++back) {
      --cut;
    }
    if ((static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) cut = kChunkSize;
    AppendEscapedText(text.substr(0, cut), &buffer_);
    text.remove_prefix(cut);
    FlushIfFull();
  }
  AppendEscapedText(text, &buffer_);
}

void XmlWriter::FlushIfFull() {
  if (buffer_.size() < kChunkSize) return;
  out_->Append(buffer_);
  buffer_.clear();
}

}  // namespace vorta
