#include <platform/utility.h>

#include <cstdlib>
#include <cstring>
#include <new>

// ---- KQString ----

static void AssignText(KQString* s, const char* text, size_t length) {
  char* copy = nullptr;
  if (text) {
    copy = static_cast<char*>(std::malloc(length + 1));
    if (copy) {
      std::memcpy(copy, text, length);
      copy[length] = 0;
    }
  }
  std::free(s->Text);
  s->Text = copy;
  s->Len = copy ? static_cast<int32_t>(length) : 0;
}

KQString::KQString() : Text(nullptr), Len(0) {}
KQString::KQString(const char* text) : Text(nullptr), Len(0) {
  if (text) AssignText(this, text, std::strlen(text));
}
KQString::KQString(const KQString& o) : Text(nullptr), Len(0) {
  if (o.Text) AssignText(this, o.Text, static_cast<size_t>(o.Len));
}
KQString::~KQString() { std::free(Text); }

KQString& KQString::operator=(const KQString& o) {
  if (this != &o) AssignText(this, o.Text, o.Text ? static_cast<size_t>(o.Len) : 0);
  return *this;
}
KQString& KQString::operator=(const char* text) {
  if (text != Text) AssignText(this, text, text ? std::strlen(text) : 0);
  return *this;
}

long KQString::Length() const { return Len; }

KQString& KQString::SubString(long start, long count) const {
  static KQString result;
  if (!Text) {
    result = static_cast<const char*>(nullptr);
    return result;
  }
  if (start < 0) start = 0;
  if (start > Len) start = Len;
  if (count < 0) count = 0;
  if (count > Len - start) count = Len - start;
  AssignText(&result, Text + start, static_cast<size_t>(count));
  return result;
}

KQString& KQString::ToUpper() const {
  static KQString result;
  result = *this;
  for (int32_t i = 0; i < result.Len; i++) {
    char c = result.Text[i];
    if (c >= 'a' && c <= 'z') result.Text[i] = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// ---- ImageKQ ----

ImageKQ::ImageKQ(KQString file, kq_img_depth depth, unsigned char** pixels) : Width(0), Height(0) {
  (void)file;
  (void)depth;
  if (pixels) *pixels = nullptr;
}

ImageKQ::~ImageKQ() {}
