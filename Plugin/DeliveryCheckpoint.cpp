#include "Plugin/DeliveryCheckpoint.h"

#include "HostAccess/HostServices.h"
#include "HostAccess/JsonText.h"
#include "HostAccess/RestApi.h"
#include "HostAccess/VelkarnString.h"
#include "Plugin/PendingInstance.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <json/value.h>

const std::chrono::seconds DeliveryCheckpoint::SAVE_INTERVAL(3);

namespace
{
const char* const KEY_LAST_CHANGE = "LastChange";

// Pages read by one Advance(): a long backlog is walked over several calls
// rather than holding the worker; 10,000 changes every few seconds keep up
// with thousands of instances a second.
const unsigned int MAX_PAGES_PER_ADVANCE = 100;

// One page of the change log after "since", checked: "Changes" an array of
// objects with a text "ChangeType" and an unsigned "Seq", "Done" a boolean,
// "Last" an unsigned count. Raises ErrorCode_BadFileFormat otherwise, the
// host's code when it cannot list its changes.
void ReadChangesPage(Json::Value& page, uint64_t since)
{
  if (!VelkarnPlugins::RestApiGet(page, "/changes?limit=100&since=" + std::to_string(since), false))
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_InternalError, "Cannot get changes", true);
  }

  if (!page.isObject() || !page["Changes"].isArray() || !page["Done"].isBool() || !page["Last"].isUInt64())
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
  }

  for (const Json::Value& change : page["Changes"])
  {
    if (!change.isObject() || !change["ChangeType"].isString() || !change["Seq"].isUInt64() ||
        change["Seq"].asUInt64() <= since ||
        (change["ChangeType"].asString() == "NewInstance" && !change["ID"].isString()))
    {
      throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
    }
  }

  // A page that does not move forward would be read forever.
  if (!page["Done"].asBool() && page["Last"].asUInt64() <= since)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
  }
}
}  // namespace

DeliveryCheckpoint::DeliveryCheckpoint() : known_(false), point_(0), savedPoint_(0) {}

void DeliveryCheckpoint::MarkEnded(const std::string& instanceId)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (known_)
  {
    ended_.insert(instanceId);
  }
}

void DeliveryCheckpoint::Advance(bool force)
{
  std::lock_guard<std::mutex> lock(mutex_);

  const auto now = std::chrono::steady_clock::now();
  if (!known_ || (!force && now - lastSave_ < SAVE_INTERVAL))
  {
    return;
  }

  try
  {
    bool blocked = false;
    for (unsigned int i = 0; i < MAX_PAGES_PER_ADVANCE && !blocked; i++)
    {
      Json::Value page;
      ReadChangesPage(page, point_);

      for (const Json::Value& change : page["Changes"])
      {
        if (change["ChangeType"].asString() == "NewInstance" && ended_.erase(change["ID"].asString()) == 0)
        {
          blocked = true;  // This instance is still on its way
          break;
        }
        point_ = change["Seq"].asUInt64();
      }

      if (!blocked && page["Done"].asBool())
      {
        // Every instance ended so far had its change in the log before it
        // was notified: what is left was queued twice or came from before
        // the point, and would never be matched.
        ended_.clear();
        break;
      }
    }

    lastSave_ = now;
    if (point_ != savedPoint_)
    {
      Save();
    }
  }
  catch (const Velkarn::VelkarnException& e)
  {
    lastSave_ = now;
    LOG(ERROR) << "Zenbar Cloud plugin: Cannot follow the change log to record the synchronized instances: "
               << e.What();
  }
}

void DeliveryCheckpoint::MoveToEnd()
{
  std::lock_guard<std::mutex> lock(mutex_);

  try
  {
    // The walk to the end starts from the last known point, which spares
    // reading the whole log again.
    uint64_t stored = 0;
    if (!known_)
    {
      point_ = LoadStored(stored) ? stored : 0;
    }
    point_ = ReadEndOfLog();
    known_ = true;
    ended_.clear();
    lastSave_ = std::chrono::steady_clock::now();
    Save();
  }
  catch (const Velkarn::VelkarnException& e)
  {
    LOG(ERROR) << "Zenbar Cloud plugin: Cannot read the end of the change log: " << e.What();
  }
}

uint64_t DeliveryCheckpoint::QueueChangesAfter(Velkarn::SharedMessageQueue& target)
{
  std::lock_guard<std::mutex> lock(mutex_);

  ended_.clear();
  lastSave_ = std::chrono::steady_clock::now();

  uint64_t stored = 0;
  if (!LoadStored(stored))
  {
    point_ = ReadEndOfLog();
    known_ = true;
    Save();
    return 0;
  }

  point_ = stored;
  savedPoint_ = stored;
  known_ = true;

  uint64_t queued = 0;
  uint64_t cursor = stored;
  for (;;)
  {
    Json::Value page;
    ReadChangesPage(page, cursor);

    for (const Json::Value& change : page["Changes"])
    {
      if (change["ChangeType"].asString() == "NewInstance")
      {
        target.Enqueue(new PendingInstance(change["ID"].asString(), false));
        queued++;
      }
    }

    cursor = page["Last"].asUInt64();
    if (page["Done"].asBool())
    {
      return queued;
    }
  }
}

void DeliveryCheckpoint::Forget()
{
  std::lock_guard<std::mutex> lock(mutex_);
  known_ = false;
  point_ = 0;
  savedPoint_ = 0;
  ended_.clear();
}

bool DeliveryCheckpoint::GetPoint(uint64_t& target) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  target = point_;
  return known_;
}

bool DeliveryCheckpoint::LoadStored(uint64_t& target) const
{
  VelkarnPlugins::VelkarnString property;
  if (!VelkarnPlugins::ReadGlobalProperty(property, GLOBAL_PROPERTY, ""))
  {
    return false;
  }

  std::string text;
  property.ToString(text);

  Json::Value document;
  if (text.empty() || !VelkarnPlugins::JsonText::Parse(document, text.data(), text.size()) ||
      !document.isObject() || !document[KEY_LAST_CHANGE].isUInt64())
  {
    if (!text.empty())
    {
      LOG(WARNING) << "Zenbar Cloud plugin: The stored point of the change log is unreadable, starting from "
                      "the end of the log";
    }
    return false;
  }

  target = document[KEY_LAST_CHANGE].asUInt64();
  return true;
}

void DeliveryCheckpoint::Save()
{
  Json::Value document(Json::objectValue);
  document[KEY_LAST_CHANGE] = Json::UInt64(point_);

  const Velkarn::ErrorCode code =
      VelkarnPlugins::WriteGlobalProperty(GLOBAL_PROPERTY, VelkarnPlugins::JsonText::WriteDocument(document));
  if (code == Velkarn::ErrorCode_Success)
  {
    savedPoint_ = point_;
  }
  else
  {
    LOG(ERROR)
        << "Zenbar Cloud plugin: Cannot save the point of the change log reached by the synchronization";
  }
}

uint64_t DeliveryCheckpoint::ReadEndOfLog() const
{
  // The host tells where the log ends in one call; a host that ignores
  // "last" answers the first page instead, with changes in it (or an empty
  // log, whose end it then gives all the same).
  Json::Value end;
  if (VelkarnPlugins::RestApiGet(end, "/changes?last", false) && end.isObject() && end["Changes"].isArray() &&
      end["Changes"].empty() && end["Done"].isBool() && end["Done"].asBool() && end["Last"].isUInt64() &&
      end["Last"].asUInt64() >= point_)
  {
    return end["Last"].asUInt64();
  }

  uint64_t cursor = point_;
  for (;;)
  {
    Json::Value page;
    ReadChangesPage(page, cursor);
    cursor = page["Last"].asUInt64();
    if (page["Done"].asBool())
    {
      return cursor;
    }
  }
}
