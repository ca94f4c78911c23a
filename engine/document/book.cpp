/*
 * Rebuilds a book record so that it keeps only fields of the expected type and allowed values: the
 * id, each record-valued chapter cleaned by chapter, and `setup` as given. Each helper starts from
 * an empty builder and copies a field only after its check passes, so unknown or malformed fields
 * are dropped rather than corrected; numbering's start is the one value that is adjusted instead.
 */
#include "document/book.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

namespace zarv::document {
namespace {

bool one_of(const Value& v, std::initializer_list<std::string_view> allowed) {
  return v.is_string() && std::find(allowed.begin(), allowed.end(), std::string_view(v.as_string())) != allowed.end();
}

Value numbering(const Value& n) {
  ObjectBuilder b;
  if (one_of(n["mode"], {"continue", "restart", "preserve"})) b.set("mode", n["mode"]);
  // The start is floored and raised to at least 1: 0.5 becomes 1 and 3.9 becomes 3.
  if (n["start"].is_finite()) b.set("start", std::max(1.0, std::floor(n["start"].as_number())));
  if (n["style"].is_string()) b.set("style", n["style"]);
  if (n["prefix"].is_string()) b.set("prefix", n["prefix"]);
  return b.build();
}

Value notes(const Value& n) {
  ObjectBuilder b;
  if (one_of(n["numbering"], {"restart", "continue"})) b.set("numbering", n["numbering"]);
  if (one_of(n["endnotes"], {"chapter", "book"})) b.set("endnotes", n["endnotes"]);
  return b.build();
}

Value chapter(const Value& c) {
  ObjectBuilder b;
  if (c["numbering"].is_object()) b.set("numbering", numbering(c["numbering"]));
  if (one_of(c["startOn"], {"next", "recto", "verso"})) b.set("startOn", c["startOn"]);
  if (c["enabled"].is_bool()) b.set("enabled", c["enabled"]);
  if (one_of(c["kind"], {"front", "back", "chapter", "unnumbered", "part"})) b.set("kind", c["kind"]);
  // generatedKey is kept only alongside a recognised generatedMatter.
  if (one_of(c["generatedMatter"], {"toc", "index"})) {
    b.set("generatedMatter", c["generatedMatter"]);
    if (c["generatedKey"].is_string()) b.set("generatedKey", c["generatedKey"]);
  }
  if (c["partId"].is_string()) b.set("partId", c["partId"]);
  if (c["notes"].is_object()) b.set("notes", notes(c["notes"]));
  return b.build();
}

}  // namespace

Value book_record(const Value& book) {
  // An empty id counts as missing and gives a null value.
  if (!book.is_object() || !book["id"].is_string() || book["id"].as_string().empty()) return Value();
  ObjectBuilder b;
  b.set("id", book["id"]);
  ObjectBuilder chapters;
  if (book["chapters"].is_object())
    for (const auto& entry : book["chapters"].fields())
      if (entry.second.is_object()) chapters.set(entry.first, chapter(entry.second));
  b.set("chapters", chapters.build());
  if (book["setup"].is_object()) b.set("setup", book["setup"]);
  return b.build();
}

}  // namespace zarv::document
