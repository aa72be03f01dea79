#include <libkern/c++/OSString.h>

#include <IOKit/IOLib.h>

#include <cstring>

OSDefineMetaClassAndStructors(OSString, OSObject)

OSString* OSString::withCString(const char* text) {
  OSString* string = new OSString;
  if (string != nullptr && !string->initWithCString(text)) {
    string->release();
    return nullptr;
  }
  return string;
}

OSString* OSString::withString(const OSString* text) {
  return text == nullptr ? nullptr : withCString(text->getCStringNoCopy());
}

bool OSString::initWithCString(const char* text) {
  if (text == nullptr || text_ != nullptr || !OSObject::init()) return false;
  const size_t length = strlen(text);
  char* copy = static_cast<char*>(IOMalloc(length + 1));
  if (copy == nullptr) return false;
  memcpy(copy, text, length + 1);
  text_ = copy;
  length_ = static_cast<unsigned int>(length);
  return true;
}

bool OSString::initWithString(const OSString* text) {
  return text != nullptr && initWithCString(text->getCStringNoCopy());
}

void OSString::free() {
  if (text_ != nullptr) IOFree(text_, length_ + 1);
  text_ = nullptr;
  OSObject::free();
}

unsigned int OSString::getLength() const { return length_; }

const char* OSString::getCStringNoCopy() const { return text_ == nullptr ? "" : text_; }

char OSString::getChar(unsigned int index) const { return index < length_ ? text_[index] : '\0'; }

bool OSString::isEqualTo(const char* text) const {
  return text != nullptr && strcmp(getCStringNoCopy(), text) == 0;
}

bool OSString::isEqualTo(const OSString* other) const {
  return other != nullptr && (other == this || (other->length_ == length_ && isEqualTo(other->getCStringNoCopy())));
}

bool OSString::isEqualTo(const OSMetaClassBase* other) const {
  const OSString* string = OSDynamicCast(OSString, other);
  return string != nullptr && isEqualTo(string);
}
