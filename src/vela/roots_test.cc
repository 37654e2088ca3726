// Copyright (c) Kestrix developers.

#include "vela/roots.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/certs.h"

namespace kestrix::vela {
namespace {

// Counts only the store's certificate entries, skipping any other kind of object it holds, so the
// result can be compared with the number of PEM blocks that went in.
int CertificatesIn(X509_STORE* store) {
  int n = 0;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++n;
  }
  return n;
}

// Each search starts one byte after the last match, so overlapping matches count too: "aa" in
// "aaa" gives 2.
int Occurrences(std::string_view text, std::string_view what) {
  int n = 0;
  for (size_t pos = text.find(what); pos != std::string_view::npos;
       pos = text.find(what, pos + 1)) {
    ++n;
  }
  return n;
}

TEST(RootsTest, EveryCompiledInRootLoads) {
  const std::string_view pem = compiled_in_roots_pem();
  const int in_bundle = Occurrences(pem, "-----BEGIN CERTIFICATE-----");
  // A public root set has on the order of a hundred or more authorities.
  EXPECT_GT(in_bundle, 100);
  // Every BEGIN marker of the bundle must become one certificate in the store, so a root that
  // fails to parse would show up as a lower count.
  Result<X509StorePtr> store = load_root_store(pem);
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ(CertificatesIn(store->get()), in_bundle);
}

// The compiled-in roots are parsed once, but each call still gets a store of its own with all
// of them: a store one connection changes is not another's.
TEST(RootsTest, EachCompiledInStoreIsAFreshStoreWithEveryRoot) {
  const int in_bundle = Occurrences(compiled_in_roots_pem(), "-----BEGIN CERTIFICATE-----");
  Result<X509StorePtr> first = compiled_in_root_store();
  ASSERT_TRUE(first.ok()) << first.error();
  const testing::TestCerts certs = testing::make_test_certs();
  Result<X509StorePtr> extra = load_root_store(certs.ca_pem);
  ASSERT_TRUE(extra.ok()) << extra.error();
  // The test CA is the store's only object, so index 0 is it; X509_STORE_add_cert takes its own
  // reference, leaving `extra` free to go.
  X509* test_ca =
      X509_OBJECT_get0_X509(sk_X509_OBJECT_value(X509_STORE_get0_objects(extra->get()), 0));
  ASSERT_EQ(X509_STORE_add_cert(first->get(), test_ca), 1);
  EXPECT_EQ(CertificatesIn(first->get()), in_bundle + 1);

  // The second store must differ from the first and lack the added CA, which shows that the change
  // stayed in the first store and did not reach the shared parsed roots.
  Result<X509StorePtr> second = compiled_in_root_store();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(second->get(), first->get());
  EXPECT_EQ(CertificatesIn(second->get()), in_bundle);
}

TEST(RootsTest, LoadsGivenAnchorsAndIgnoresTextAroundThem) {
  const testing::TestCerts certs = testing::make_test_certs();
  Result<X509StorePtr> one = load_root_store(certs.ca_pem);
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(CertificatesIn(one->get()), 1);

  // Text before, between and after the two certificates must not disturb parsing, and both must
  // load.
  Result<X509StorePtr> two =
      load_root_store("first\n" + certs.ca_pem + "second\n" + certs.other_ca_pem + "end\n");
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ(CertificatesIn(two->get()), 2);
}

TEST(RootsTest, RefusesBundlesWithoutAUsableCertificate) {
  // Has the PEM markers but a body that is not valid base64, so it reaches parsing and fails
  // there, unlike the empty and plain-text cases, which have no certificate at all.
  const std::string broken =
      "-----BEGIN CERTIFICATE-----\nMIIBnot-base64!!\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::string pem;
    std::string text_prefix;
  };
  for (const Case& c : {
           Case{"empty", "", "TLS error: no root certificate in the trust anchors"},
           Case{"no PEM at all", "just text\n",
                "TLS error: no root certificate in the trust anchors"},
           Case{"a broken certificate", broken, "TLS error: invalid root certificate: "},
       }) {
    SCOPED_TRACE(c.name);
    Result<X509StorePtr> store = load_root_store(c.pem);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().kind(), Error::Kind::kTls);
    // rfind with position 0 matches only at the start, so this checks that the text begins with
    // the expected prefix.
    EXPECT_EQ(store.error().text().rfind(c.text_prefix, 0), 0u) << store.error();
  }
}

}  // namespace
}  // namespace kestrix::vela
