/*
 * Holds the plug-in's one mutable configuration behind a mutex and publishes immutable snapshots
 * of it for readers that only decide. A Lock takes the mutex, mutators set changed_, and the
 * Lock's destructor calls PublishIfChanged. That builds a new SynchronizationSettings, stamps its
 * generation and destination generation, swaps it into the Publication under that object's own
 * mutex, and wakes WaitForNewSettings callers. Connect and Disconnect also declare or withdraw the
 * destination in the host, while SaveToGlobalProperty and LoadFromGlobalProperty move the state to
 * and from one JSON global property.
 */
#include "Plugin/PluginConfiguration.h"

#include "Plugin/DeidentifierFactory.h"

#include "HostAccess/HostServices.h"
#include "HostAccess/JsonText.h"
#include "HostAccess/VelkarnString.h"
#include "Plugin/DeidentificationKey.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/SerializationToolbox.h"
#include "VelkarnFramework/Sources/Toolbox.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace
{
// Member names of the stored document: a renamed key makes documents saved earlier load that
// member as its Reset() default.
const char* const KEY_SYNCHRONIZATION_UUID = "SynchronizationUuid";
const char* const KEY_AUTOMATED_ROUTING = "AutomatedRouting";
const char* const KEY_AUTOMATED_DELETION = "AutomatedDeletion";
const char* const KEY_AUTOMATED_RECOVERY = "AutomatedRecovery";
const char* const KEY_ACTIVE_SERVER = "ActiveServer";
const char* const KEY_DEIDENTIFICATION = "Deidentification";

// Where the settings are published: its mutex is innermost, held only to swap
// or copy the pointer and while waiting.
struct Publication
{
  std::mutex mutex;
  std::condition_variable changed;
  // Placeholder so the pointer is never null; the configuration's constructor replaces it with the
  // defaults' first publication.
  std::shared_ptr<const SynchronizationSettings> settings = std::make_shared<SynchronizationSettings>();
  // Both mirrors are written in the same critical section that swaps the pointer, so generation
  // checks need no mutex.
  std::atomic<uint64_t> generation{0};             // settings->generation, readable without the mutex
  std::atomic<uint64_t> destinationGeneration{0};  // settings->destinationGeneration, likewise
};

// Whether two publications name the same destination with the same
// parameters (null: none).
bool IsSameDestination(const ServerConfiguration* a, const ServerConfiguration* b)
{
  // Both null means no destination either time, so the destination is unchanged; exactly one null
  // means it changed.
  if (a == nullptr || b == nullptr)
  {
    return a == b;
  }
  // Comparing the serialized forms makes any parameter difference, such as a changed header, count
  // as another destination.
  Json::Value first;
  Json::Value second;
  a->Serialize(first);
  b->Serialize(second);
  return first == second;
}

Publication& GetPublication()
{
  // A function-local static is built on first call, and its initialisation is thread-safe in
  // C++11.
  static Publication publication;
  return publication;
}
}  // namespace

// The constructor resolves the instance before locking its mutex: configuration_ is declared
// before lock_, and members initialise in declaration order.
PluginConfiguration::Lock::Lock() : configuration_(GetInstance()), lock_(configuration_.mutex_) {}

PluginConfiguration::Lock::~Lock()
{
  // Still under the configuration's mutex: publications follow the changes'
  // order. Only memory exhaustion could raise here, and it must not escape a
  // destructor: the previous settings then stay until the next change.
  try
  {
    configuration_.PublishIfChanged();
  }
  catch (...)
  {
  }
}

void PluginConfiguration::PublishIfChanged()
{
  // Nothing changed since the last publication: no new generation and no wake-up.
  if (!changed_)
  {
    return;
  }

  // Each publication gets a fresh object, so readers still holding the previous pointer keep a
  // consistent snapshot.
  std::shared_ptr<SynchronizationSettings> settings = std::make_shared<SynchronizationSettings>();
  if (activeServer_ != nullptr)
  {
    // Copied so the snapshot does not change when Connect or Disconnect later replaces
    // activeServer_.
    settings->activeServer = std::make_shared<const ServerConfiguration>(*activeServer_);
  }
  settings->synchronizationUuid = synchronizationUuid_;
  settings->automatedRouting = automatedRouting_;
  settings->automatedDeletion = automatedDeletion_;
  settings->automatedRecovery = automatedRecovery_;
  settings->provisioned = provisioned_;
  settings->deidentification = deidentification_;
  settings->deidentificationKey = deidentificationKey_;
  // Built here, before the publication mutex is taken, so that innermost lock stays short; with
  // de-identification off the member keeps its default.
  if (deidentification_.enabled)
  {
    settings->deidentifier = MakeDeidentifier(deidentification_, deidentificationKey_);
  }

  Publication& publication = GetPublication();
  {
    std::lock_guard<std::mutex> lock(publication.mutex);
    const SynchronizationSettings& previous = *publication.settings;
    // For example, a previous generation of 4 makes this one 5.
    settings->generation = previous.generation + 1;
    // For example, with a previous destination generation of 2, switching from server A to B gives
    // 3, while changing only the options keeps 2.
    settings->destinationGeneration =
        IsSameDestination(previous.activeServer.get(), settings->activeServer.get())
            ? previous.destinationGeneration
            : previous.destinationGeneration + 1;
    publication.generation = settings->generation;
    publication.destinationGeneration = settings->destinationGeneration;
    publication.settings = std::move(settings);
  }
  // Notified after the mutex is released, so woken waiters do not block on it at once.
  publication.changed.notify_all();
  // Cleared only after a successful swap: if building the settings raised, the next Lock release
  // tries again.
  changed_ = false;
}

std::shared_ptr<const SynchronizationSettings> PluginConfiguration::GetSettings()
{
  GetInstance();  // The first reader creates the configuration, which publishes its defaults

  Publication& publication = GetPublication();
  std::lock_guard<std::mutex> lock(publication.mutex);
  return publication.settings;
}

uint64_t PluginConfiguration::GetSettingsGeneration()
{
  // Ensures the constructor's publication has happened before the generation is read.
  GetInstance();
  return GetPublication().generation.load();
}

uint64_t PluginConfiguration::GetDestinationGeneration()
{
  GetInstance();
  return GetPublication().destinationGeneration.load();
}

void PluginConfiguration::WaitForNewSettings(uint64_t generation,
                                             std::chrono::steady_clock::time_point deadline,
                                             const std::atomic<bool>& keepRunning)
{
  Publication& publication = GetPublication();
  std::unique_lock<std::mutex> lock(publication.mutex);
  // The predicate reads the published generation, so a publication made before this call returns
  // at once; spurious wake-ups are checked again.
  publication.changed.wait_until(
      lock, deadline, [&] { return publication.settings->generation != generation || !keepRunning; });
}

void PluginConfiguration::WakeWaiters()
{
  Publication& publication = GetPublication();
  {
    // Taken so that a waiter between its check and its wait cannot miss this.
    std::lock_guard<std::mutex> lock(publication.mutex);
  }
  publication.changed.notify_all();
}

PluginConfiguration::PluginConfiguration()
{
  Reset();
  // Reset() marks the state changed, so this publication always happens and replaces the
  // placeholder.
  PublishIfChanged();  // No other thread can see the instance yet
}

PluginConfiguration& PluginConfiguration::GetInstance()
{
  static PluginConfiguration instance;
  return instance;
}

void PluginConfiguration::Reset()
{
  changed_ = true;
  activeServer_.reset();
  automatedRouting_ = true;
  automatedDeletion_ = false;
  automatedRecovery_ = false;
  deidentification_ = DeidentificationSettings();
  deidentificationKey_.clear();
  provisioned_ = false;
  synchronizationUuid_ = Velkarn::Toolbox::GenerateUuid();
}

bool PluginConfiguration::ApplyProvisioned(const ServerConfiguration& server, bool routing, bool deletion,
                                           bool recovery)
{
  // For example, with the same server and routing going from true to false, changed is true,
  // Connect is not called and the UUID is kept.
  const bool sameDestination = IsSameDestination(activeServer_.get(), &server);
  const bool changed = !sameDestination || routing != automatedRouting_ || deletion != automatedDeletion_ ||
                       recovery != automatedRecovery_;
  if (!sameDestination)
  {
    // If Connect raises, the options and the provisioned flag stay as they were.
    Connect(server);
  }
  automatedRouting_ = routing;
  automatedDeletion_ = deletion;
  automatedRecovery_ = recovery;
  provisioned_ = true;
  // Set even when nothing differs, so a publication with a new generation still follows.
  changed_ = true;
  return changed;
}

void PluginConfiguration::Remember(Memento& target) const
{
  // A deep copy, so the memento survives Connect or Disconnect replacing the active server.
  target.activeServer_.reset(activeServer_ == nullptr ? nullptr : new ServerConfiguration(*activeServer_));
  target.synchronizationUuid_ = synchronizationUuid_;
  target.automatedRouting_ = automatedRouting_;
  target.automatedDeletion_ = automatedDeletion_;
  target.automatedRecovery_ = automatedRecovery_;
  target.deidentification_ = deidentification_;
}

void PluginConfiguration::Restore(const Memento& memento, bool restoreServer)
{
  changed_ = true;
  if (restoreServer)
  {
    try
    {
      // Host errors are logged rather than raised here, so the options below are still put back.
      if (activeServer_ != nullptr)
      {
        activeServer_->UnregisterModality();
      }
    }
    catch (const Velkarn::VelkarnException& e)
    {
      LOG(ERROR) << "Zenbar Cloud plugin: Cannot withdraw the declaration of the destination: " << e.What();
    }

    // A copy, leaving the memento's own server intact.
    activeServer_.reset(memento.activeServer_ == nullptr ? nullptr
                                                         : new ServerConfiguration(*memento.activeServer_));

    try
    {
      if (activeServer_ != nullptr)
      {
        activeServer_->RegisterModality();
      }
    }
    catch (const Velkarn::VelkarnException& e)
    {
      LOG(ERROR) << "Zenbar Cloud plugin: Cannot declare the destination again: " << e.What();
    }
  }

  // This also undoes the UUID renewal made by Connect or Disconnect.
  synchronizationUuid_ = memento.synchronizationUuid_;
  automatedRouting_ = memento.automatedRouting_;
  automatedDeletion_ = memento.automatedDeletion_;
  automatedRecovery_ = memento.automatedRecovery_;
  deidentification_ = memento.deidentification_;
}

void PluginConfiguration::TouchSynchronizationUuid()
{
  changed_ = true;
  synchronizationUuid_ = Velkarn::Toolbox::GenerateUuid();
}

void PluginConfiguration::Connect(const ServerConfiguration& server)
{
  // Copied first, so that a failure of the copy leaves the previous server
  // declared and active.
  std::unique_ptr<ServerConfiguration> replacement(new ServerConfiguration(server));
  // Marked before the host calls: if one of them fails, the Lock still publishes, with unchanged
  // contents and a new generation.
  changed_ = true;

  if (activeServer_ != nullptr)
  {
    // If this raises, the replacement is freed and the previous server stays active.
    activeServer_->UnregisterModality();
  }

  activeServer_ = std::move(replacement);
  activeServer_->RegisterModality();
  synchronizationUuid_ = Velkarn::Toolbox::GenerateUuid();
}

void PluginConfiguration::Disconnect()
{
  changed_ = true;
  if (activeServer_ != nullptr)
  {
    activeServer_->UnregisterModality();
    activeServer_.reset();
  }

  // Renewed even when no server was active.
  synchronizationUuid_ = Velkarn::Toolbox::GenerateUuid();
}

void PluginConfiguration::ReplaceDeidentificationKey(const std::string& key)
{
  StoreDeidentificationKey(key);
  deidentificationKey_ = key;
  changed_ = true;
}

const ServerConfiguration& PluginConfiguration::GetActiveServer() const
{
  if (activeServer_ == nullptr)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadSequenceOfCalls);
  }

  return *activeServer_;
}

void PluginConfiguration::SaveToGlobalProperty()
{
  Json::Value document(Json::objectValue);
  document[KEY_SYNCHRONIZATION_UUID] = synchronizationUuid_;
  document[KEY_AUTOMATED_ROUTING] = automatedRouting_;
  document[KEY_AUTOMATED_DELETION] = automatedDeletion_;
  document[KEY_AUTOMATED_RECOVERY] = automatedRecovery_;
  document[KEY_DEIDENTIFICATION] = SerializeDeidentificationSettings(deidentification_);

  // Without an active server the key is left out, so loading leaves no server connected.
  if (activeServer_ != nullptr)
  {
    activeServer_->Serialize(document[KEY_ACTIVE_SERVER]);
  }

  // A refused write is reported: the change would otherwise be lost at the
  // next restart of the host while the administrator was told it was saved.
  const Velkarn::ErrorCode code =
      VelkarnPlugins::WriteGlobalProperty(GLOBAL_PROPERTY, VelkarnPlugins::JsonText::WriteDocument(document));
  if (code != Velkarn::ErrorCode_Success)
  {
    throw Velkarn::VelkarnException(code, "Cannot save the configuration of the Zenbar Cloud plugin", true);
  }
}

void PluginConfiguration::LoadFromGlobalProperty()
{
  Reset();  // marks the state as changed

  try
  {
    ReadStoredDeidentificationKey(deidentificationKey_);
  }
  catch (const Velkarn::VelkarnException& e)
  {
    // Cleared in case the failed read had already written into the key.
    deidentificationKey_.clear();
    LOG(ERROR) << "Zenbar Cloud plugin: Cannot read the de-identification key, starting without it: "
               << e.What();
  }

  VelkarnPlugins::VelkarnString property;
  // An absent property leaves every Reset() default, including the fresh UUID.
  if (!VelkarnPlugins::ReadGlobalProperty(property, GLOBAL_PROPERTY, ""))
  {
    return;
  }

  std::string text;
  property.ToString(text);
  property.Clear();

  Json::Value document;
  // Empty text, a parse failure or a non-object all keep the defaults.
  if (text.empty() || !VelkarnPlugins::JsonText::Parse(document, text.data(), text.size()) ||
      document.type() != Json::objectValue)
  {
    return;
  }

  // Each member is optional; a missing one keeps its Reset() default.
  if (document.isMember(KEY_SYNCHRONIZATION_UUID))
  {
    synchronizationUuid_ = Velkarn::SerializationToolbox::ReadString(document, KEY_SYNCHRONIZATION_UUID);
  }

  if (document.isMember(KEY_AUTOMATED_ROUTING))
  {
    automatedRouting_ = Velkarn::SerializationToolbox::ReadBoolean(document, KEY_AUTOMATED_ROUTING);
  }

  if (document.isMember(KEY_AUTOMATED_DELETION))
  {
    automatedDeletion_ = Velkarn::SerializationToolbox::ReadBoolean(document, KEY_AUTOMATED_DELETION);
  }

  if (document.isMember(KEY_AUTOMATED_RECOVERY))
  {
    automatedRecovery_ = Velkarn::SerializationToolbox::ReadBoolean(document, KEY_AUTOMATED_RECOVERY);
  }

  // Read before the destination is connected: settings that cannot be read
  // leave no destination rather than a destination without de-identification.
  if (document.isMember(KEY_DEIDENTIFICATION))
  {
    std::string error;
    // The reader's error sentence is appended to the raised message.
    if (!ReadDeidentificationSettings(deidentification_, error, document[KEY_DEIDENTIFICATION]))
    {
      throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat,
                                      "The stored de-identification settings cannot be used: " + error, true);
    }
  }

  if (document.isMember(KEY_ACTIVE_SERVER))
  {
    // Connecting renews the UUID; the stored one (or the fresh one made for a
    // document without it) is put back, since the instances tagged before the
    // restart were sent to this very destination.
    const std::string uuid = synchronizationUuid_;
    // A malformed server record raises from Unserialize, before anything is registered in the
    // host.
    Connect(ServerConfiguration::Unserialize(document[KEY_ACTIVE_SERVER]));
    synchronizationUuid_ = uuid;
  }
}
