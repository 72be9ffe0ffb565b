#pragma once

#include <gtest/gtest.h>

#include <string>

#include "db/pg_connection.h"
#include "support/throwaway_postgres.h"

namespace parlowen::testing {

// A fresh database on the program's throwaway server, and one connection to it.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pg().ok()) << pg().error();
    uri_ = pg().FreshDatabase();
    ASSERT_FALSE(uri_.empty()) << pg().error();
    Status connected = conn_.Connect(uri_);
    ASSERT_TRUE(connected.ok()) << connected.message();
  }
  void TearDown() override {
    // A test that stopped the server leaves it running for the next.
    ASSERT_TRUE(pg().Start()) << pg().error();
  }

  static ThrowawayPostgres& pg() { return ThrowawayPostgres::Shared(); }

  std::string uri_;
  PgConnection conn_;
};

}  // namespace parlowen::testing
