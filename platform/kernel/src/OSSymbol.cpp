#include <libkern/c++/OSSymbol.h>

#include <map>
#include <mutex>
#include <string>

OSDefineMetaClassAndStructors(OSSymbol, OSString)

namespace {

// Every live symbol by its text. A symbol leaves the pool, under the pool's lock,
// when its last reference goes, so a lookup never finds a dying symbol.
struct SymbolPool {
  std::mutex lock;
  std::map<std::string, OSSymbol*> byText;
};

SymbolPool& symbolPool() {
  static SymbolPool* pool = new SymbolPool;  // outlives symbols released at exit
  return *pool;
}

}  // namespace

const OSSymbol* OSSymbol::withCString(const char* text) {
  if (text == nullptr) return nullptr;
  SymbolPool& pool = symbolPool();
  std::lock_guard<std::mutex> guard(pool.lock);
  auto found = pool.byText.find(text);
  if (found != pool.byText.end()) {
    found->second->retain();
    return found->second;
  }
  OSSymbol* symbol = new OSSymbol;
  if (symbol == nullptr) return nullptr;
  if (!symbol->initWithCString(text)) {
    symbol->OSString::release();
    return nullptr;
  }
  pool.byText.emplace(text, symbol);
  return symbol;
}

const OSSymbol* OSSymbol::withString(const OSString* text) {
  return text == nullptr ? nullptr : withCString(text->getCStringNoCopy());
}

void OSSymbol::release() const {
  bool last = false;
  {
    SymbolPool& pool = symbolPool();
    std::lock_guard<std::mutex> guard(pool.lock);
    last = dropReference();
    if (last) {
      auto found = pool.byText.find(getCStringNoCopy());
      if (found != pool.byText.end() && found->second == this) pool.byText.erase(found);
    }
  }
  if (last) const_cast<OSSymbol*>(this)->free();
}

bool OSSymbol::isEqualTo(const OSMetaClassBase* other) const {
  if (other == this) return true;
  // A symbol also equals a plain string of the same text.
  return OSDynamicCast(OSSymbol, other) == nullptr && OSString::isEqualTo(other);
}
