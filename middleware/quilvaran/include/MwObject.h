// The middleware's module classes: each registers a static record by name
// during static initialisation; the builder finds and creates module
// objects by name prefix and walks the class chains.
#pragma once

#include <list>

class IMwDispatch;
class MwObject;

// The record of one module class. Records have static storage duration:
// m_pDerived starts null by zero-initialisation, so a derived class that
// registers before its base record is constructed keeps its link.
struct MwRunTime {
  typedef MwObject* (*CreateFn)();

  // The root record (all null).
  constexpr MwRunTime() : m_className(nullptr), m_pfnCreate(nullptr), m_pBase(nullptr), m_pDerived(nullptr) {}
  // Registers the class: top-level when baseName is "MwObject", else the
  // most recent class derived from base.
  MwRunTime(const char* className, const char* baseName, CreateFn create, MwRunTime* base);

  const char* m_className;
  CreateFn m_pfnCreate;
  MwRunTime* m_pBase;
  MwRunTime* m_pDerived;
};

class MwObject {
 public:
  // Publishes the module's handlers into the table; 0 on success.
  virtual int instantiate(IMwDispatch* dispatch) = 0;
  virtual int deinstantiate() = 0;
  virtual MwRunTime* getRunTime() = 0;
  virtual ~MwObject() = default;

  static MwRunTime mClassMwObject;
};

class MwBuilder {
 public:
  // The object of the first class (top-level ones in registration order,
  // each followed by its derived chain) whose name begins with prefix.
  static MwObject* grepObject(const char* prefix);
  // The object of obj's base class, or null.
  static MwObject* prevObject(MwObject* obj);
  // The object of the class most recently derived from obj's, or null.
  static MwObject* nextObject(MwObject* obj);
  // The object of the top-level class after obj's (the first for null), or null.
  static MwObject* findNextTopObject(MwObject* obj);

 private:
  friend struct MwRunTime;
  static std::list<MwRunTime*>* mRunTimeList;
};

// Declares a module class's record and the members that go with it.
#define MW_DECLARE_MODULE(cls)     \
 public:                           \
  static MwRunTime mClass##cls;    \
  static MwObject* createObject(); \
  MwRunTime* getRunTime() override { return &mClass##cls; }

// Defines the record of cls with base class base (MwObject for a top-level module).
#define MW_IMPLEMENT_MODULE(cls, base) \
  MwRunTime cls::mClass##cls(#cls, #base, &cls::createObject, &base::mClass##base)
