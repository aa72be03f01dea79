#pragma once
// A unique string: every symbol of one text is the same object, so symbols compare
// by identity. Registry property keys are symbols.

#include <libkern/c++/OSString.h>

class OSSymbol : public OSString {
  OSDeclareDefaultStructors(OSSymbol)

 public:
  // The symbol of the text with one reference added; null for a null text.
  static const OSSymbol* withCString(const char* text);
  static const OSSymbol* withString(const OSString* text);

  // Leaves the symbol pool before the last reference goes.
  void release() const override;

  using OSString::isEqualTo;
  bool isEqualTo(const OSMetaClassBase* other) const override;
};
