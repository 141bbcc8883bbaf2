/*
 * Checks the destination registry. The fixture registers two built-in kinds in each fresh
 * registry, and the tests cover listing order, lookup, refused registrations, Clear and the
 * process-wide Lock. A refusal surfaces as an exception whose error code CodeOf extracts, and it
 * also logs one error line on the fake host. SetUp clears those logs after registering, so each
 * test sees only its own lines. CountedConfigurator lets a test observe when the registry destroys
 * a configurator it owns.
 */
#include "Plugin/DestinationsRegistry.h"
#include "Plugin/DryxConfigurator.h"
#include "Plugin/VelkarnCloudConfigurator.h"

#include "Tests/FakeHost/FakeHostInstall.h"
#include "Tests/Plugin/TransferClientTesting.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace TransferClientTesting;

namespace
{
// A destination kind that counts its destructions.
class CountedConfigurator : public IDestinationConfigurator
{
public:
  // Takes the counter by reference and bumps it on destruction, so a test can count releases.
  // parameterKey_ names the second listed parameter, which lets a test offer a key the registry
  // refuses.
  CountedConfigurator(int& destroyed, const std::string& parameterKey)
      : destroyed_(destroyed), parameterKey_(parameterKey)
  {
  }

  ~CountedConfigurator() override { destroyed_++; }

  std::string GetDescription() const override { return "Counted"; }
  bool IsPrimary() const override { return false; }

  // Lists a fixed "Url" parameter plus one keyed by parameterKey_; the refusal test passes "id"
  // here to hit the registry's reserved-name check.
  void ListParameters(std::vector<DestinationParameter>& target) const override
  {
    target.emplace_back("Url", "URL", DestinationParameterType_Text, "");
    target.emplace_back(parameterKey_, "Other", DestinationParameterType_Password, "");
  }

  // Always refuses, since these tests only exercise registration and never configure a server
  // through this kind.
  bool Configure(ServerConfiguration&, std::string& error,
                 const std::map<std::string, std::string>&) const override
  {
    error = "never";
    return false;
  }

private:
  int& destroyed_;
  std::string parameterKey_;
};

class DestinationsRegistryTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The host is installed before anything registers, and its logs are cleared afterwards so
    // registration output never reaches a test's expectations.
    host_ = &InstallFakeHost();
    registry_.AddDestination("dryx", std::make_unique<DryxConfigurator>(ProtocolType_DicomWeb));
    registry_.AddDestination("velkarn-cloud", std::make_unique<VelkarnCloudConfigurator>());
    host_->ClearLogs();
  }

  FakeHost& Host() { return *host_; }
  DestinationsRegistry& Registry() { return registry_; }

  std::vector<std::string> Keys() const
  {
    // Seeded with "stale", which no expected list contains, so the checks prove ListDestinations
    // replaces the target instead of appending to it.
    std::vector<std::string> keys = {"stale"};
    registry_.ListDestinations(keys);
    return keys;
  }

  // Returns the error code of a thrown framework exception, or the success code if nothing was
  // thrown; any other exception type propagates and fails the test.
  static Velkarn::ErrorCode CodeOf(const std::function<void()>& action)
  {
    try
    {
      action();
    }
    catch (const Velkarn::VelkarnException& e)
    {
      return e.GetErrorCode();
    }
    return Velkarn::ErrorCode_Success;
  }

private:
  FakeHost* host_ = nullptr;
  DestinationsRegistry registry_;
};

TEST_F(DestinationsRegistryTest, ListsTheKeysInRegistrationOrder)
{
  EXPECT_EQ((std::vector<std::string>{"dryx", "velkarn-cloud"}), Keys());
  EXPECT_EQ("Dryx Web publication portal by Zenbar", Registry().GetDestination("dryx").GetDescription());
  EXPECT_EQ("Managed Velkarn server by Zenbar", Registry().GetDestination("velkarn-cloud").GetDescription());

  int destroyed = 0;
  Registry().AddDestination("a-partner", std::make_unique<CountedConfigurator>(destroyed, "key"));
  // Order follows registration, not sorting: "a-partner" lands last even though it would sort
  // first.
  EXPECT_EQ((std::vector<std::string>{"dryx", "velkarn-cloud", "a-partner"}), Keys());
}

TEST_F(DestinationsRegistryTest, RefusedConfiguratorsAreDestroyedAndLeaveTheRegistryAsItWas)
{
  struct Case
  {
    std::string key;
    std::string parameterKey;
    std::string logged;
  };

  // Two duplicate keys, and one new key whose configurator lists a parameter named "id". Each case
  // must throw, log exactly that sentence, destroy the rejected configurator once and leave only
  // the two keys from SetUp.
  const std::vector<Case> cases = {
      {"dryx", "key", "Parameter out of range: Cannot add twice the same destination: dryx"},
      {"velkarn-cloud", "key",
       "Parameter out of range: Cannot add twice the same destination: velkarn-cloud"},
      {"partner", "id", "Parameter out of range: The \"id\" key cannot be used to name a parameter"},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.key + "/" + c.parameterKey);
    Host().ClearLogs();
    int destroyed = 0;
    EXPECT_EQ(Velkarn::ErrorCode_ParameterOutOfRange,
              CodeOf(
                  [&] {
                    Registry().AddDestination(
                        c.key, std::make_unique<CountedConfigurator>(destroyed, c.parameterKey));
                  }));
    // Exactly one destruction shows the registry took ownership of the refused configurator and
    // released it.
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(std::vector<Line>{Error(c.logged)}, LoggedLines(Host()));
    EXPECT_EQ((std::vector<std::string>{"dryx", "velkarn-cloud"}), Keys());
  }

  // A null configurator fails with a different code and registers nothing.
  EXPECT_EQ(Velkarn::ErrorCode_NullPointer, CodeOf([&] { Registry().AddDestination("null", nullptr); }));
  EXPECT_EQ((std::vector<std::string>{"dryx", "velkarn-cloud"}), Keys());

  // The first registration under a key is the one that stays
  EXPECT_EQ("Dryx Web publication portal by Zenbar", Registry().GetDestination("dryx").GetDescription());
}

TEST_F(DestinationsRegistryTest, KeysAreCaseSensitive)
{
  // Variants differing only by case, a trailing space, emptiness or an underscore for a hyphen all
  // miss, so lookup is an exact string match.
  for (const char* key : {"DRYX", "Dryx", "dryx ", "", "velkarn_cloud"})
  {
    Host().ClearLogs();
    EXPECT_EQ(Velkarn::ErrorCode_ParameterOutOfRange, CodeOf([&] { Registry().GetDestination(key); }));
    // The key is appended verbatim, so the empty key logs a sentence ending in ": ".
    EXPECT_EQ(std::vector<Line>{Error(std::string("Parameter out of range: Unknown destination: ") + key)},
              LoggedLines(Host()));
  }
}

TEST_F(DestinationsRegistryTest, ClearDestroysEveryConfigurator)
{
  int destroyed = 0;
  Registry().AddDestination("one", std::make_unique<CountedConfigurator>(destroyed, "a"));
  Registry().AddDestination("two", std::make_unique<CountedConfigurator>(destroyed, "b"));
  // Only the two counted configurators share this counter, so 2 means Clear destroyed both; the
  // kinds from SetUp are not counted.
  Registry().Clear();
  EXPECT_EQ(2, destroyed);
  EXPECT_TRUE(Keys().empty());

  // Usable again afterwards
  Registry().AddDestination("one", std::make_unique<CountedConfigurator>(destroyed, "a"));
  EXPECT_EQ(std::vector<std::string>{"one"}, Keys());
}

TEST(DestinationsRegistryLock, GivesTheProcessWideRegistryToOneHolderAtATime)
{
  DestinationsRegistry* first = nullptr;
  // Atomic because the second thread writes it while the main thread reads it.
  std::atomic<bool> secondHolds(false);
  std::thread second;

  {
    DestinationsRegistry::Lock lock;
    first = &lock.GetRegistry();
    second = std::thread(
        [&]
        {
          DestinationsRegistry::Lock other;
          // Both holders see the same registry address, so the Lock guards one shared instance.
          EXPECT_EQ(first, &other.GetRegistry());
          secondHolds = true;
        });
    // While the first Lock lives, the second thread must block in its own Lock constructor; the
    // sleep gives it time to get there, so secondHolds must still be false.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(secondHolds);
  }

  // The first Lock is gone by now, so the second thread can take it; joining makes its write
  // visible before the final check.
  second.join();
  EXPECT_TRUE(secondHolds);
}
}  // namespace
