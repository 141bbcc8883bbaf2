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

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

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

TEST(HostFullDisk, AFullStorageStillDeletesAndWritesMetadata)
{
  TemporaryDirectory folder;
  SmallDisk disk(folder.Child("disk"), "24m");
  if (!disk.IsMounted())
  {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  Json::Value configuration(Json::objectValue);
  configuration["StorageDirectory"] = folder.Child("disk") + "/storage";
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());
  EXPECT_EQ(200, client.Get("/health").status);

  // Instances until the disk is full.
  std::vector<std::string> ids;
  HttpTestAnswer refused;
  for (unsigned i = 0; i < 64 && refused.status == 0; i++)
  {
    DicomInstanceSpec spec;
    spec.pixelDataSize = 1024 * 1024;
    spec.seed = i;
    const HttpTestAnswer answer = client.Post("/instances", MakeDicomInstance(spec));
    if (answer.status == 200)
    {
      ids.push_back(answer.ToJson()["ID"].asString());
    }
    else
    {
      refused = answer;
    }
  }
  ASSERT_NE(0, refused.status) << "the disk never filled up";
  ASSERT_GE(ids.size(), 3u);
  EXPECT_NE(std::string::npos, refused.body.find("No space left on device")) << refused.body;
  EXPECT_NE(std::string::npos, refused.body.find("The file storage is full")) << refused.body;
  EXPECT_EQ(std::string::npos, refused.body.find(folder.GetPath())) << "the storage path reached a client";

  // Not a byte left, not even for the index.
  disk.Fill("filler");
  const HttpTestAnswer health = client.Get("/health");
  EXPECT_EQ(503, health.status);
  EXPECT_FALSE(health.ToJson()["StorageWritable"].asBool());
  EXPECT_EQ("unavailable", health.ToJson()["Status"].asString());

  EXPECT_EQ(200, client.Delete("/instances/" + ids[0]).status);
  EXPECT_EQ(404, client.Get("/instances/" + ids[0]).status);
  EXPECT_EQ(200, client.Put("/instances/" + ids[1] + "/metadata/4455", "written on a full disk").status);
  EXPECT_EQ("written on a full disk", client.Get("/instances/" + ids[1] + "/metadata/4455").body);
  EXPECT_EQ(200, client.Delete("/instances/" + ids[1] + "/metadata/4455").status);
  for (size_t i = 1; i < ids.size(); i++)
  {
    EXPECT_EQ(200, client.Delete("/instances/" + ids[i]).status) << i;
  }
  EXPECT_EQ(0u, client.Get("/instances").ToJson().size());

  // The reason of another failure is told as it is (the folders of a new file
  // cannot be made: opening the file would only say that they do not exist).
  ASSERT_TRUE(disk.MakeReadOnly(folder.Child("disk") + "/storage"));
  const HttpTestAnswer readOnly = client.Post("/instances", MakeDicomInstance(DicomInstanceSpec()));
  EXPECT_NE(200, readOnly.status);
  EXPECT_NE(std::string::npos, readOnly.body.find("Read-only file system")) << readOnly.body;
  EXPECT_EQ(std::string::npos, readOnly.body.find(folder.GetPath())) << readOnly.body;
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
