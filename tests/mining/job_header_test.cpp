// The job message. The fixed cases' messages were computed outside this code
// base, by keccak256 over an independent ABI encoder's encoding of the tuple
// (bytes32, uint256, address, uint256, bytes32, address, uint16, uint256); the
// local chain's tests check the same cases against the contract's own view.

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "mining/job.hpp"

using namespace cairn;

namespace {

// The inputs of one job message, in the order jobHeader takes them, and the message expected.
// Difficulty is decimal text because it may exceed 64 bits; the addresses and hashes are hex.
struct JobMessageCase {
  std::uint64_t chainId;
  std::string contract;
  std::uint64_t epoch;
  std::string beneficiary;
  std::uint16_t value16;
  std::string difficulty;
  std::string challenge;
  std::string message;
};

// Beside an ordinary case, the rows cover epoch 0 with difficulty 0, and a difficulty of 2^128,
// which a 128-bit integer could not hold.
const std::vector<JobMessageCase> fixedJobMessages = {
    {56, "0x9a3ec0e1b0f1ae4c2b8f5e6d7c3a1b2c4d5e6f70", 7, "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266", 0,
     "1000000", "0x0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
     "0x06ebf630bee58c5d3fce22b3b976c36e60a68771a64c60c5fb3f4a57d2d118b9"},
    {56, "0x9a3ec0e1b0f1ae4c2b8f5e6d7c3a1b2c4d5e6f70", 0, "0x70997970c51812dc3a010c7d01b50e0d17dc79c8", 0,
     "0", "0x00000000000000000000000000000000000000000000000000000000000000ff",
     "0xcb85dfe0ce9f9ccba88afe85658dc380682c38075592752eed4128c77a7fe2c5"},
    {56, "0x9a3ec0e1b0f1ae4c2b8f5e6d7c3a1b2c4d5e6f70", 123456789,
     "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266", 0, "340282366920938463463374607431768211456",
     "0xfedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210",
     "0x0ca50e10e858ceb5324e39a9e9286c5ae107293b7a6981e30f3af82b92d349ee"},
};

// Copies by the length of the parsed text, so the text must hold no more than 32 bytes; fewer
// would leave zeros at the end, not the front.
Hash32 challengeOf(const std::string& hex) {
  Hash32 c{};
  Bytes b = parseHex(hex).value();
  std::copy(b.begin(), b.end(), c.begin());
  return c;
}

// Difficulty is passed separately from the case so that a test can leave it absent.
Hash32 messageOf(const JobMessageCase& c, const OptBig& difficulty) {
  return jobHeader(c.chainId, Address::parse(c.contract).value(), c.epoch,
                   Address::parse(c.beneficiary).value(), c.value16, difficulty, challengeOf(c.challenge));
}

TEST(JobHeader, MatchesTheFixedCases) {
  for (const auto& c : fixedJobMessages)
    EXPECT_EQ("0x" + toHex(messageOf(c, mpz_class(c.difficulty))), c.message) << c.epoch;
}

TEST(JobHeader, AbsentDifficultyIsTheZeroWord) {
  // Row 1 has difficulty 0, so leaving the difficulty out must give the same hash.
  const auto& zero = fixedJobMessages[1];
  EXPECT_EQ("0x" + toHex(messageOf(zero, std::nullopt)), zero.message);
}

TEST(JobHeader, AddressCaseDoesNotMatter) {
  auto c = fixedJobMessages[0];
  // Mixed case in one address and an upper-case prefix on the other must parse to the same 20
  // bytes, and so to the same message.
  c.beneficiary = Address::parse(c.beneficiary).value().checksummed();
  c.contract = "0X" + c.contract.substr(2);
  EXPECT_EQ("0x" + toHex(messageOf(c, mpz_class(c.difficulty))), fixedJobMessages[0].message);
}

TEST(JobHeader, DomainTagIsTheIndependentValue) {
  // Checked by itself so that a wrong tag shows up as such, and not just as every fixed case
  // failing.
  EXPECT_EQ("0x" + toHex(jobDomain), "0xbb805bd861f0f806672acdc5bda75c07e77e83a92af78e1c429d947a8a69b00f");
}

}  // namespace
