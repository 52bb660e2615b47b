/*
 * Builds the property tables through which the HTTP tunnel and proxy options can be read and
 * written by name as Variants. Each table is a function-local static, built on the first call and
 * shared by all objects of its class; the virtual PublishedInfo returns that same table. Enabled
 * and Kind are not in the tables.
 */
#include "net/VioOptions.h"

namespace zel {

namespace {

// The lambdas capture the member pointer by value and cast without a check, so the entry must only
// be applied to objects of class C. Stored stays empty unless stored is false, as for the
// passwords.
template <typename C>
TPropInfo StringProp(const char* name, String C::*field, bool stored = true) {
  TPropInfo p{name,
              [field](const TPersistent& o) { return Variant(static_cast<const C&>(o).*field); },
              [field](TPersistent& o, const Variant& v) { static_cast<C&>(o).*field = v.AsString(); },
              Variant(String()),
              {},
              {}};
  if (!stored) p.Stored = [](const TPersistent&) { return false; };
  return p;
}

}  // namespace

const TPublishedInfo& THttpOptions::StaticPublishedInfo() {
  using C = THttpOptions;
  static const TPublishedInfo info{"THttpOptions",
                                   nullptr,
                                   {StringProp<C>("Url", &C::Url), StringProp<C>("Username", &C::Username),
                                    StringProp<C>("Password", &C::Password, false)},
                                   {}};
  return info;
}

const TPublishedInfo* THttpOptions::PublishedInfo() const { return &StaticPublishedInfo(); }

const TPublishedInfo& TProxyOptions::StaticPublishedInfo() {
  using C = TProxyOptions;
  static const TPublishedInfo info{
      "TProxyOptions",
      nullptr,
      {StringProp<C>("Hostname", &C::Hostname),
       {"Port",
        [](const TPersistent& o) { return Variant(static_cast<const C&>(o).Port); },
        [](TPersistent& o, const Variant& v) { static_cast<C&>(o).Port = v.AsInteger(); },
        Variant(int32_t(0)),
        {},
        {}},
       StringProp<C>("Username", &C::Username),
       StringProp<C>("Password", &C::Password, false)},
      {}};
  return info;
}

const TPublishedInfo* TProxyOptions::PublishedInfo() const { return &StaticPublishedInfo(); }

}  // namespace zel
