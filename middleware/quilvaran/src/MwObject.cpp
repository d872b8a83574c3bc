/*
 * Builds the module registry as a side effect of static initialisation: top-level records enter a
 * list in construction order, while a derived record is linked from its base. The lookups walk
 * these links and call the create function of the record they settle on, so callers receive
 * objects, not records.
 */
#include "MwObject.h"

#include <string.h>

#include <new>

// Constant initialisation of the root and of the list pointer lets records in other files register
// in whatever order their constructors run. The root has no create function, so prevObject on a
// top-level module gives null.
constinit MwRunTime MwObject::mClassMwObject;
std::list<MwRunTime*>* MwBuilder::mRunTimeList = nullptr;

MwRunTime::MwRunTime(const char* className, const char* baseName, CreateFn create, MwRunTime* base)
    : m_className(className), m_pfnCreate(create), m_pBase(base) {
  // m_pDerived is left alone: zero from static initialisation, or already
  // set by a derived class that registered first.
  if (base == nullptr) return;
  if (baseName != nullptr && strncmp("MwObject", baseName, strlen(baseName)) == 0) {
    if (MwBuilder::mRunTimeList == nullptr)
      MwBuilder::mRunTimeList = new (std::nothrow) std::list<MwRunTime*>;
    if (MwBuilder::mRunTimeList != nullptr) MwBuilder::mRunTimeList->push_back(this);
  } else {
    // A later sibling overwrites the link: if B and then C derive from A, the chain from A leads
    // to C and no longer to B.
    base->m_pDerived = this;
  }
}

namespace {

MwObject* Create(const MwRunTime* rt) {
  return (rt != nullptr && rt->m_pfnCreate != nullptr) ? rt->m_pfnCreate() : nullptr;
}

}  // namespace

MwObject* MwBuilder::grepObject(const char* prefix) {
  if (prefix == nullptr || mRunTimeList == nullptr) return nullptr;
  size_t n = strlen(prefix);
  for (MwRunTime* top : *mRunTimeList) {
    // A chain longer than the registry would be a cycle: stop there.
    size_t steps = 0;
    for (MwRunTime* rt = top; rt != nullptr && steps < 4096; rt = rt->m_pDerived, ++steps) {
      // The first matching name decides, even if creating its object gives null.
      if (rt->m_className != nullptr && strncmp(rt->m_className, prefix, n) == 0) return Create(rt);
    }
  }
  return nullptr;
}

MwObject* MwBuilder::prevObject(MwObject* obj) {
  if (obj == nullptr) return nullptr;
  MwRunTime* rt = obj->getRunTime();
  return rt != nullptr ? Create(rt->m_pBase) : nullptr;
}

MwObject* MwBuilder::nextObject(MwObject* obj) {
  if (obj == nullptr) return nullptr;
  MwRunTime* rt = obj->getRunTime();
  return rt != nullptr ? Create(rt->m_pDerived) : nullptr;
}

MwObject* MwBuilder::findNextTopObject(MwObject* obj) {
  if (mRunTimeList == nullptr || mRunTimeList->empty()) return nullptr;
  if (obj == nullptr) return Create(mRunTimeList->front());
  MwRunTime* rt = obj->getRunTime();
  // Only top-level records are listed, so an object of a derived class falls through to null.
  for (auto it = mRunTimeList->begin(); it != mRunTimeList->end(); ++it) {
    if (*it == rt) {
      ++it;
      return it != mRunTimeList->end() ? Create(*it) : nullptr;
    }
  }
  return nullptr;
}
