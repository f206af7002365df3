/*
 * Checks how a pending I/O code becomes text and how it becomes an exception. IoMessage is tested
 * as a plain function from code to text; the other tests set the pending code, then let CheckIo
 * raise it or TakePendingIo return it. That code is state shared by the whole program, so the
 * fixture clears it around each test, and both ways of consuming it must leave zero behind.
 */
#include "frame/io_check.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

struct MessageCase {
  int code;
  const char* message;
};

TEST(IoMessage, TableAndFallback) {
  // The last rows are the ends of the int range; the lowest is written as a subtraction because
  // 2147483648 does not fit an int.
  const MessageCase cases[] = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {100, "Read beyond end of file"},
      {101, "Disk full"},
      {106, "Invalid numeric input"},
      // Codes outside the table, the system's disk-full and the line files' own among them.
      {0, "I/O error 0"},
      {1, "I/O error 1"},
      {23, "I/O error 23"},
      {103, "I/O error 103"},
      {105, "I/O error 105"},
      {112, "I/O error 112"},
      {-7, "I/O error -7"},
      {-2147483647 - 1, "I/O error -2147483648"},
      {2147483647, "I/O error 2147483647"},
  };
  for (const MessageCase& c : cases) {
    EXPECT_EQ(IoMessage(c.code), c.message) << "code " << c.code;
  }
}

class CheckIoTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPendingIo(0); }
  void TearDown() override { SetPendingIo(0); }
};

TEST_F(CheckIoTest, NothingPendingDoesNothing) {
  EXPECT_NO_THROW(CheckIo());
  EXPECT_EQ(PendingIo(), 0);
}

TEST_F(CheckIoTest, RaisesWithCodeAndMessageAndResets) {
  const MessageCase cases[] = {{5, "File access denied"}, {112, "I/O error 112"}, {-3, "I/O error -3"}};
  for (const MessageCase& c : cases) {
    SetPendingIo(c.code);
    try {
      CheckIo();
      // ADD_FAILURE lets the loop go on to the next code, where FAIL would leave the test.
      ADD_FAILURE() << "no failure raised for code " << c.code;
    } catch (const EInOutError& failure) {
      EXPECT_EQ(failure.Code(), c.code);
      EXPECT_EQ(failure.Message(), c.message);
    }
    EXPECT_EQ(PendingIo(), 0) << "code " << c.code;
    // Raising has used the code up, so a second check stays quiet.
    EXPECT_NO_THROW(CheckIo());
  }
}

TEST_F(CheckIoTest, ALaterFailureCarriesItsOwnCode) {
  SetPendingIo(23);
  EXPECT_THROW(CheckIo(), EInOutError);
  SetPendingIo(103);
  try {
    CheckIo();
    FAIL() << "no failure raised";
  } catch (const Exception& failure) {  // caught as the base class, as the frame does
    EXPECT_EQ(failure.Message(), "I/O error 103");
    // Stops here if the type is wrong; the reference cast below would throw instead.
    ASSERT_NE(dynamic_cast<const EInOutError*>(&failure), nullptr);
    EXPECT_EQ(dynamic_cast<const EInOutError&>(failure).Code(), 103);
  }
}

TEST_F(CheckIoTest, TakePendingReturnsAndClears) {
  SetPendingIo(32);
  EXPECT_EQ(TakePendingIo(), 32);
  EXPECT_EQ(PendingIo(), 0);
  EXPECT_EQ(TakePendingIo(), 0);
}

}  // namespace
}  // namespace vesk
