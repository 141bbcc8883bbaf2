#include "Plugin/RecentFailures.h"

#include "Plugin/UtcTime.h"

RecentFailures::RecentFailures(size_t capacity) : capacity_(capacity) {}

void RecentFailures::Add(const std::string& instanceId, const std::string& sopInstanceUid,
                         const std::string& reason, std::time_t time)
{
  Failure failure{instanceId, sopInstanceUid, reason, time};

  std::lock_guard<std::mutex> lock(mutex_);
  if (capacity_ == 0)
  {
    return;
  }
  while (failures_.size() >= capacity_)
  {
    failures_.pop_front();
  }
  failures_.push_back(std::move(failure));
}

void RecentFailures::Format(Json::Value& target) const
{
  Json::Value result(Json::arrayValue);

  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto failure = failures_.rbegin(); failure != failures_.rend(); ++failure)
    {
      Json::Value item(Json::objectValue);
      item["ID"] = failure->instanceId;
      item["SOPInstanceUID"] = failure->sopInstanceUid;
      item["Reason"] = failure->reason;
      item["Time"] = FormatUtcTime(failure->time);
      result.append(item);
    }
  }

  target.swap(result);
}

size_t RecentFailures::GetSize() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_.size();
}

void RecentFailures::Clear()
{
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.clear();
}
