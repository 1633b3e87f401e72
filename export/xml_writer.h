// The XmlDocument that streams to a file as it is built: the declaration, then
// elements in the order they are added, UTF-8 without byte-order mark, no
// whitespace between elements. An element without text or children is
// written "<N/>", also after SetText(""). Memory stays at one output chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/xml_document.h"
#include "platform/file_system.h"

namespace vorta {

inline constexpr std::string_view kXmlDeclaration = R"(<?xml version="1.0" encoding="Utf-8"?>)";

// Appends `text` as XML 1.0 element content: "&", "<" and ">" as entities,
// CR as "&#13;" (so a reader gets it back instead of a line feed), and every
// character XML cannot carry (C0 controls but tab, LF and CR; U+FFFE, U+FFFF)
// and every ill-formed UTF-8 sequence (also encoded surrogates) as U+FFFD.
void AppendEscapedText(std::string_view text, std::string* out);

// Text elements made aside, for XmlDocument::AddContent: each byte for byte
// as XmlWriter::AddTextElement writes it.
class XmlContent {
 public:
  void AddTextElement(std::string_view name, std::string_view text);
  std::string_view view() const { return {data_.get(), size_}; }
  size_t size() const { return size_; }
  // Forgets the content; the memory stays for the next.
  void Clear() { size_ = 0; }

 private:
  // Room for `n` more bytes: where they go. The caller writes them and adds
  // what it wrote to size_.
  char* Room(size_t n) {
    if (capacity_ - size_ < n) Grow(n);
    return data_.get() + size_;
  }
  void Grow(size_t n);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

class XmlWriter : public XmlDocument {
 public:
  XmlWriter();

  // Starts a document written to `out`: the declaration, then the root
  // element `root_name`. Returns the root. REQUIRES: no document is open;
  // `out` stays valid until Finish or Abandon.
  Element Begin(WritableFile& out, std::string_view root_name);
  // Closes every open element and hands the rest of the output to the file.
  void Finish();
  // Drops the document after a failure; nothing more is written.
  void Abandon();

  // Element names must be XML names; the builders' names are constants.
  Element AddElement(Element parent, std::string_view name) override;
  void SetText(Element element, std::string_view text) override;
  void AddTextElement(Element parent, std::string_view name, std::string_view text) override;
  void AddContent(Element parent, std::string_view content) override;

 private:
  enum class State : uint8_t { kStartTagOpen, kEmptyText, kContent };
  struct OpenElement {
    uint32_t name_offset;  // in names_
    uint32_t name_size;
    State state;
  };

  void OpenChildOf(Element parent, std::string_view name);
  void CloseDeeperThan(Element depth);
  void CloseLast();
  void AppendText(std::string_view text);
  // "</name>".
  void PutEndTag(std::string_view name);
  void FlushIfFull();
  // Room for `n` more bytes of output: where they go. The caller writes them
  // and adds `n` to size_.
  char* Room(size_t n) {
    if (capacity_ - size_ < n) Grow(n);
    return buffer_.get() + size_;
  }
  void Grow(size_t n);
  void Put(std::string_view s);
  void Put(char c) { *Room(1) = c, ++size_; }

  WritableFile* out_ = nullptr;
  // The output not yet handed to the file: size_ bytes of capacity_.
  std::unique_ptr<char[]> buffer_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  std::string names_;  // the names of the open elements, root first
  std::vector<OpenElement> open_;
};

}  // namespace vorta
