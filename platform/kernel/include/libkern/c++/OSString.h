#pragma once
// An immutable text.

#include <libkern/c++/OSObject.h>

class OSString : public OSObject {
  OSDeclareDefaultStructors(OSString)

 public:
  static OSString* withCString(const char* text);
  static OSString* withString(const OSString* text);

  // Takes a copy of the text; false for a null text or when memory runs out.
  virtual bool initWithCString(const char* text);
  virtual bool initWithString(const OSString* text);
  void free() override;

  virtual unsigned int getLength() const;
  // The stored text (no copy), valid as long as the object; "" before init.
  virtual const char* getCStringNoCopy() const;
  // The character at the index, 0 past the end.
  virtual char getChar(unsigned int index) const;

  using OSObject::isEqualTo;
  virtual bool isEqualTo(const char* text) const;
  virtual bool isEqualTo(const OSString* other) const;
  bool isEqualTo(const OSMetaClassBase* other) const override;

 private:
  char* text_ = nullptr;
  unsigned int length_ = 0;
};
