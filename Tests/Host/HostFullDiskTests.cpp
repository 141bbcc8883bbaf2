// The storage on a full or failing disk: what frees space still works, error
// answers tell the real reason without the storage's path, and files of
// interrupted uploads do not stay behind.

#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"
#include "Tests/Harness/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

using namespace TestHarness;

namespace
{
// A small file system of its own (tmpfs), so that filling it up touches
// nothing else. Needs the right to mount (root in the test container).
class SmallDisk
{
public:
  SmallDisk(const std::string& path, const std::string& size) : path_(path)
  {
    std::filesystem::create_directories(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk()
  {
    if (!readOnly_.empty())
    {
      ::umount2(readOnly_.c_str(), MNT_DETACH);
    }
    if (mounted_)
    {
      ::umount2(path_.c_str(), MNT_DETACH);
    }
  }
  bool IsMounted() const { return mounted_; }

  // Makes "folder" (inside the disk) read-only for what opens it from now on,
  // through a read-only bind mount over it: files already open stay writable.
  bool MakeReadOnly(const std::string& folder)
  {
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
    {
      return false;
    }
    readOnly_ = folder;
    return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }

  // Writes a file until the disk refuses; returns the bytes written.
  uint64_t Fill(const std::string& name)
  {
    std::FILE* file = std::fopen((path_ + "/" + name).c_str(), "wb");
    const std::string block(4096, 'f');
    uint64_t written = 0;
    while (file != nullptr && std::fwrite(block.data(), 1, block.size(), file) == block.size() &&
           std::fflush(file) == 0)
    {
      written += block.size();
    }
    if (file != nullptr)
    {
      std::fclose(file);
    }
    return written;
  }

private:
  std::string path_;
  std::string readOnly_;
  bool mounted_ = false;
};
}  // namespace

namespace
{
constexpr uint64_t kMiB = 1024 * 1024;

// Bytes that an unprivileged writer may still use in the file system of "path".
uint64_t GetFreeSpace(const std::string& path)
{
  struct statvfs status
  {
  };
  return ::statvfs(path.c_str(), &status) == 0 ? uint64_t(status.f_bavail) * status.f_frsize : 0;
}

// Bytes of the disk that a file really holds (0 when there is none).
uint64_t GetAllocatedSize(const std::string& path)
{
  struct stat status
  {
  };
  return ::stat(path.c_str(), &status) == 0 ? uint64_t(status.st_blocks) * 512 : 0;
}

std::string MakeStowBody(const std::string& boundary, const std::string& dicom)
{
  return "--" + boundary + "\r\nContent-Type: application/dicom\r\n\r\n" + dicom + "\r\n--" + boundary +
         "--\r\n";
}

// Stores instances of "size" bytes of pixel data until the host refuses one;
// returns the refusal and appends the identifiers of the stored ones.
HttpTestAnswer UploadUntilRefused(const HttpTestClient& client, size_t size, unsigned maximum,
                                  std::vector<std::string>& ids)
{
  for (unsigned i = 0; i < maximum; i++)
  {
    DicomInstanceSpec spec;
    spec.pixelDataSize = size;
    spec.seed = i;
    const HttpTestAnswer answer = client.Post("/instances", MakeDicomInstance(spec));
    if (answer.status != 200)
    {
      return answer;
    }
    ids.push_back(answer.ToJson()["ID"].asString());
  }
  return HttpTestAnswer();
}
}  // namespace

// Uploads stop at "StorageMinimumFreeSpace" with 507; a metadata write on a
// disk filled to its last byte fails without touching the index's reserve;
// deletions answer 200 on that disk, also after a restart, and make the
// reserve again; /health follows the threshold both ways.
TEST(HostFullDisk, UploadsStopAtTheThresholdAndDeletionsAlwaysWork)
{
  TemporaryDirectory folder;
  const std::string mountPoint = folder.Child("disk");
  SmallDisk disk(mountPoint, "24m");
  if (!disk.IsMounted())
  {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  const uint64_t threshold = 4 * kMiB;
  Json::Value configuration(Json::objectValue);
  configuration["StorageDirectory"] = mountPoint + "/storage";
  configuration["StorageMinimumFreeSpace"] = Json::UInt64(threshold);
  configuration["DicomWeb"]["Enable"] = true;
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());
  EXPECT_EQ(200, client.Get("/health").status);
  const std::string reserve = mountPoint + "/storage/index.db.reserve";
  const uint64_t reserveSize = GetAllocatedSize(reserve);
  ASSERT_GT(reserveSize, 0u) << "no space kept in reserve for the index";

  std::vector<std::string> ids;
  const HttpTestAnswer refused = UploadUntilRefused(client, 256 * 1024, 128, ids);
  ASSERT_EQ(507, refused.status) << refused.body;
  ASSERT_GE(ids.size(), 20u);
  EXPECT_EQ(19, refused.ToJson()["ErrorCode"].asInt()) << refused.body;
  EXPECT_EQ("The file storage is full", refused.ToJson()["Message"].asString()) << refused.body;
  EXPECT_EQ(std::string::npos, refused.body.find(folder.GetPath())) << "the storage path reached a client";
  // Refused below the threshold, well before the disk is full.
  const uint64_t freeWhenRefused = GetFreeSpace(mountPoint);
  EXPECT_LT(freeWhenRefused, threshold);
  EXPECT_GT(freeWhenRefused, threshold - kMiB);
  EXPECT_EQ(reserveSize, GetAllocatedSize(reserve));
  const std::string boundary = "3d1c0b6e-7c1f-4f0e-9a0b-5b7e2a9c4d11";
  const HttpTestAnswer stow =
      client.Post("/dicom-web/studies", MakeStowBody(boundary, MakeDicomInstance(DicomInstanceSpec())),
                  {{"Content-Type", "multipart/related; type=\"application/dicom\"; boundary=" + boundary}});
  EXPECT_EQ(507, stow.status) << stow.body;
  const HttpTestAnswer lowHealth = client.Get("/health");
  EXPECT_EQ(503, lowHealth.status);
  EXPECT_FALSE(lowHealth.ToJson()["StorageWritable"].asBool());

  // Another program takes the last byte: a metadata write fails cleanly and
  // leaves the reserve alone.
  disk.Fill("filler");
  const HttpTestAnswer tag = client.Put("/instances/" + ids[1] + "/metadata/4455", "written on a full disk");
  EXPECT_EQ(507, tag.status) << tag.body;
  EXPECT_EQ(404, client.Get("/instances/" + ids[1] + "/metadata/4455").status);
  EXPECT_EQ(reserveSize, GetAllocatedSize(reserve));

  // A deletion uses the reserve, which the freed file lets it make again.
  EXPECT_EQ(200, client.Delete("/instances/" + ids[0]).status);
  EXPECT_EQ(404, client.Get("/instances/" + ids[0]).status);
  EXPECT_EQ(reserveSize, GetAllocatedSize(reserve));

  // The same after a restart on a full disk (filled once the host stopped:
  // its index gives back its log then).
  host.Stop();
  disk.Fill("filler-2");
  host.Restart();
  client.SetBaseUrl(host.GetBaseUrl());
  EXPECT_EQ(200, client.Delete("/instances/" + ids[1]).status);
  EXPECT_EQ(404, client.Get("/instances/" + ids[1]).status);
  EXPECT_EQ(reserveSize, GetAllocatedSize(reserve));

  // Healthy again once deletions freed the threshold, and uploads resume.
  EXPECT_EQ(503, client.Get("/health").status);
  size_t next = 2;
  for (; next < ids.size() && GetFreeSpace(mountPoint) < threshold; next++)
  {
    EXPECT_EQ(503, client.Get("/health").status) << "healthy below the threshold";
    ASSERT_EQ(200, client.Delete("/instances/" + ids[next]).status) << next;
  }
  ASSERT_GE(GetFreeSpace(mountPoint), threshold) << "the deletions did not free the threshold";
  const size_t deletedUntilHealthy = next;
  const HttpTestAnswer health = client.Get("/health");
  EXPECT_EQ(200, health.status) << health.body;
  EXPECT_TRUE(health.ToJson()["StorageWritable"].asBool());
  EXPECT_EQ(200, client.Post("/instances", MakeDicomInstance(DicomInstanceSpec())).status);
  for (; next < ids.size(); next++)
  {
    EXPECT_EQ(200, client.Delete("/instances/" + ids[next]).status) << next;
  }
  EXPECT_EQ(reserveSize, GetAllocatedSize(reserve));
  std::cout << "stored " << ids.size() << " instances until refused with " << freeWhenRefused / 1024
            << " KiB free; healthy again after " << deletedUntilHealthy << " deletions; reserve "
            << reserveSize / 1024 << " KiB" << std::endl;
}

// The reserve gone (removed while the host was stopped) and too little room
// to make it again: uploads wait for deletions to give it back, even above
// the minimum free space.
TEST(HostFullDisk, UploadsNeverTakeTheRoomOfTheReserve)
{
  TemporaryDirectory folder;
  const std::string mountPoint = folder.Child("disk");
  SmallDisk disk(mountPoint, "24m");
  if (!disk.IsMounted())
  {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  Json::Value configuration(Json::objectValue);
  configuration["StorageDirectory"] = mountPoint + "/storage";
  configuration["StorageMinimumFreeSpace"] = Json::UInt64(kMiB);
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());
  const std::string reserve = mountPoint + "/storage/index.db.reserve";
  const uint64_t reserveSize = GetAllocatedSize(reserve);
  ASSERT_GT(reserveSize, 2 * kMiB);
  std::vector<std::string> ids;
  for (unsigned i = 0; i < 8; i++)
  {
    DicomInstanceSpec spec;
    spec.pixelDataSize = 512 * 1024;
    spec.seed = i;
    const HttpTestAnswer answer = client.Post("/instances", MakeDicomInstance(spec));
    ASSERT_EQ(200, answer.status) << answer.body;
    ids.push_back(answer.ToJson()["ID"].asString());
  }

  host.Stop();
  ASSERT_EQ(0, std::remove(reserve.c_str()));
  // Room for the minimum and more, not for the reserve.
  const uint64_t left = reserveSize - kMiB / 2;
  WriteFileContent(mountPoint + "/filler", std::string(GetFreeSpace(mountPoint) - left, 'f'));
  host.Restart();
  client.SetBaseUrl(host.GetBaseUrl());
  EXPECT_TRUE(host.LogContains("Cannot reserve space for the index"));
  EXPECT_EQ(0u, GetAllocatedSize(reserve));
  EXPECT_GE(GetFreeSpace(mountPoint), kMiB);

  const HttpTestAnswer refused = client.Post("/instances", MakeDicomInstance(DicomInstanceSpec()));
  EXPECT_EQ(507, refused.status) << refused.body;
  EXPECT_EQ(503, client.Get("/health").status);

  // Five deletions free 2.5 MiB: the reserve is back, and the minimum is
  // left besides, so uploads are too.
  for (size_t i = 0; i < 5; i++)
  {
    EXPECT_EQ(200, client.Delete("/instances/" + ids[i]).status) << i;
  }
  EXPECT_EQ(reserveSize, GetAllocatedSize(reserve));
  EXPECT_EQ(200, client.Get("/health").status);
  EXPECT_EQ(200, client.Post("/instances", MakeDicomInstance(DicomInstanceSpec())).status);
}

// A reserve that cannot be made for another reason than a full disk (here a
// folder in the way) is logged; holding uploads back would not bring it.
TEST(HostFullDisk, AReserveThatCannotBeMadeForAnotherReasonDoesNotHoldUploadsBack)
{
  TemporaryDirectory folder;
  const std::string storage = folder.Child("storage");
  std::filesystem::create_directories(storage + "/index.db.reserve");
  Json::Value configuration(Json::objectValue);
  configuration["StorageDirectory"] = storage;
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());
  EXPECT_TRUE(host.LogContains("Cannot reserve space for the index in the storage folder")) << host.GetLog();
  EXPECT_EQ(200, client.Post("/instances", MakeDicomInstance(DicomInstanceSpec())).status);
  EXPECT_EQ(200, client.Get("/health").status);
}

TEST(HostFullDisk, AReadOnlyStorageTellsItsReason)
{
  TemporaryDirectory folder;
  SmallDisk disk(folder.Child("disk"), "24m");
  if (!disk.IsMounted())
  {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  Json::Value configuration(Json::objectValue);
  configuration["StorageDirectory"] = folder.Child("disk") + "/storage";
  configuration["StorageMinimumFreeSpace"] = Json::UInt64(kMiB);
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());

  // The folders of a new file cannot be made: opening the file would only
  // say that they do not exist.
  ASSERT_TRUE(disk.MakeReadOnly(folder.Child("disk") + "/storage"));
  const HttpTestAnswer readOnly = client.Post("/instances", MakeDicomInstance(DicomInstanceSpec()));
  EXPECT_NE(200, readOnly.status);
  EXPECT_NE(std::string::npos, readOnly.body.find("Read-only file system")) << readOnly.body;
  EXPECT_EQ(std::string::npos, readOnly.body.find(folder.GetPath())) << readOnly.body;
  EXPECT_EQ(503, client.Get("/health").status);
}

TEST(HostFullDisk, TemporaryFilesOfInterruptedUploadsAreRemovedAtStart)
{
  TemporaryDirectory folder;
  const std::string storage = folder.Child("storage");
  std::filesystem::create_directories(storage + "/ab/cd");
  WriteFileContent(storage + "/ab/cd/abcd0000-0000-4000-8000-000000000000.tmp", "half an upload");
  WriteFileContent(storage + "/ab/cd/kept.txt", "not ours to remove");

  Json::Value configuration(Json::objectValue);
  configuration["StorageDirectory"] = storage;
  HostProcess host(configuration);
  EXPECT_FALSE(std::filesystem::exists(storage + "/ab/cd/abcd0000-0000-4000-8000-000000000000.tmp"));
  EXPECT_TRUE(std::filesystem::exists(storage + "/ab/cd/kept.txt"));
  EXPECT_TRUE(host.LogContains("Removed 1 temporary file"));
}
