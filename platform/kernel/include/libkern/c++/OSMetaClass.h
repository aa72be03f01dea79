#pragma once
// The run-time type system of the kernel's class library: every class has one
// meta-class object that knows its name and its superclass, so objects can be
// tested and cast by class (OSDynamicCast) and by class name (metaCast), and
// created from a class name (OSMetaClass::allocClassWithName).

#include <libkern/OSTypes.h>

#include <cstddef>

class OSMetaClass;
class OSObject;
class OSString;
class OSSymbol;

class OSMetaClassBase {
 public:
  virtual const OSMetaClass* getMetaClass() const = 0;
  virtual void retain() const = 0;
  virtual void release() const = 0;
  virtual int getRetainCount() const = 0;
  // Identity, unless a class compares by value.
  virtual bool isEqualTo(const OSMetaClassBase* other) const;

  // This object when its class is the named one or derives from it; null otherwise.
  OSMetaClassBase* metaCast(const char* className) const;
  OSMetaClassBase* metaCast(const OSString* className) const;
  OSMetaClassBase* metaCast(const OSSymbol* className) const;
  OSMetaClassBase* metaCast(const OSMetaClass* toMeta) const;
  // metaCast that accepts a null object.
  static OSMetaClassBase* safeMetaCast(const OSMetaClassBase* object, const OSMetaClass* toMeta);

  OSMetaClassBase(const OSMetaClassBase&) = delete;
  OSMetaClassBase& operator=(const OSMetaClassBase&) = delete;

 protected:
  OSMetaClassBase() = default;
  virtual ~OSMetaClassBase() = default;
};

class OSMetaClass {
 public:
  typedef OSObject* (*Factory)();

  // Registers the class under its name; abstract classes pass no factory.
  OSMetaClass(const char* className, const OSMetaClass* superClass, unsigned classSize, Factory factory);
  OSMetaClass(const OSMetaClass&) = delete;
  OSMetaClass& operator=(const OSMetaClass&) = delete;

  const char* getClassName() const { return className_; }
  const OSMetaClass* getSuperClass() const { return superClass_; }
  unsigned getClassSize() const { return classSize_; }
  // True when this class is `other` or derives from it.
  bool isKindOf(const OSMetaClass* other) const;
  // A new, not yet initialised instance with one reference; null for an abstract
  // class or when memory runs out.
  OSObject* alloc() const;

  static const OSMetaClass* getMetaClassWithName(const char* className);
  static OSObject* allocClassWithName(const char* className);
  static OSObject* allocClassWithName(const OSString* className);

 private:
  const char* className_;
  const OSMetaClass* superClass_;
  unsigned classSize_;
  Factory factory_;
};

#define OSTypeID(type) (&type::gMetaClass)
#define OSTypeIDInst(typeinst) ((typeinst)->getMetaClass())
#define OSDynamicCast(type, inst) ((type*)OSMetaClassBase::safeMetaCast((inst), OSTypeID(type)))
#define OSSafeReleaseNULL(inst) \
  do {                          \
    if (inst) (inst)->release(); \
    (inst) = nullptr;           \
  } while (0)

#define OSDeclareCommonStructors(className)         \
 public:                                            \
  static const OSMetaClass gMetaClass;              \
  static const OSMetaClass* const metaClass;        \
  const OSMetaClass* getMetaClass() const override; \
  static OSObject* instantiateForMetaClass();       \
                                                    \
 protected:                                         \
  ~className() override;                            \
                                                    \
 private:

// In the class body of a class that can be instantiated; leaves the access private.
#define OSDeclareDefaultStructors(className) \
 public:                                     \
  className();                               \
  OSDeclareCommonStructors(className)

// In the class body of a class that is only derived from.
#define OSDeclareAbstractStructors(className) \
 protected:                                   \
  className();                                \
  OSDeclareCommonStructors(className)

#define OSDefineMetaClassWithFactory(className, superclassName, factory)                               \
  const OSMetaClass className::gMetaClass(#className, &superclassName::gMetaClass, sizeof(className), \
                                          factory);                                                    \
  const OSMetaClass* const className::metaClass = &className::gMetaClass;                             \
  const OSMetaClass* className::getMetaClass() const { return &gMetaClass; }                          \
  className::className() : superclassName() {}                                                         \
  className::~className() {}

// In the source of a class declared with OSDeclareDefaultStructors.
#define OSDefineMetaClassAndStructors(className, superclassName)      \
  OSObject* className::instantiateForMetaClass() { return new className; } \
  OSDefineMetaClassWithFactory(className, superclassName, &className::instantiateForMetaClass)

// In the source of a class declared with OSDeclareAbstractStructors.
#define OSDefineMetaClassAndAbstractStructors(className, superclassName) \
  OSObject* className::instantiateForMetaClass() { return nullptr; }     \
  OSDefineMetaClassWithFactory(className, superclassName, nullptr)
