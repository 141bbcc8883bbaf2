#include "Host/Logging/HostLog.h"
#include "Host/Sources/HostApplication.h"
#include "Host/Sources/HostConfiguration.h"

#include <sys/stat.h>

#include <cstring>
#include <iostream>
#include <string>

namespace
{
void PrintHelp(const char* program)
{
  std::cout << "Usage: " << program << " [--verbose] CONFIGURATION.json\n"
            << "       " << program << " --version | --help\n\n"
            << "Runs the Velkarn stand-in DICOM server with the given JSON configuration until SIGINT or\n"
            << "SIGTERM. Options of the configuration: Name, HttpBindAddress, HttpPort (0: any free port),\n"
            << "SslEnabled, SslCertificate, SslPrivateKey, AuthenticationEnabled, RegisteredUsers,\n"
            << "StorageDirectory, StorageMinimumFreeSpace, Plugins, HttpsCACertificates, HttpTimeout,\n"
            << "HttpConnectTo, DicomWeb, HttpAllowedHosts, HttpMaximumBodySize, HttpMaximumAnswerSize,\n"
            << "HttpMaximumConnectionsPerAddress, HttpProxy, LogFile, StowMaximumParts.\n\n"
            << "  --verbose   also log information lines\n"
            << "  --version   print the version and exit\n"
            << "  --help      print this help and exit\n";
}
}  // namespace

int main(int argc, char* argv[])
{
  std::string configurationPath;
  for (int i = 1; i < argc; i++)
  {
    const std::string argument = argv[i];
    if (argument == "--help")
    {
      PrintHelp(argv[0]);
      return 0;
    }
    if (argument == "--version")
    {
      // The first line is the version that the host reports to plug-ins and
      // by GET /system; the second, that of the velkarn-host package. The
      // plug-ins are packaged apart and report their own at GET /plugins/NAME.
      std::cout << "velkarn-host " << VelkarnHost::GetReportedVersion() << "\n"
                << "package velkarn-host " << ZENBAR_HOST_PACKAGE_VERSION << std::endl;
      return 0;
    }
    if (argument == "--verbose")
    {
      VelkarnHost::EnableVerboseLogging(true);
    }
    else if (argument.compare(0, 2, "--") == 0 || !configurationPath.empty())
    {
      std::cerr << "Unexpected argument: " << argument << " (see --help)" << std::endl;
      return 2;
    }
    else
    {
      configurationPath = argument;
    }
  }
  if (configurationPath.empty())
  {
    std::cerr << "Missing configuration file (see --help)" << std::endl;
    return 2;
  }

  VelkarnHost::HostConfiguration configuration;
  try
  {
    configuration = VelkarnHost::HostConfiguration::LoadFile(configurationPath);
  }
  catch (const VelkarnHost::ConfigurationError& e)
  {
    VelkarnHost::LogError(e.what());
    return 2;
  }
  // The index holds the destinations' passwords and the files are patients'
  // data: everything the host creates (storage folders, index, DICOM files,
  // log file) is for its own user only, whatever the umask it was started
  // with.
  ::umask(0077);

  if (!configuration.logFile.empty())
  {
    std::string error;
    if (!VelkarnHost::SetLogFile(configuration.logFile, error))
    {
      VelkarnHost::LogError("Bad configuration option \"LogFile\": " + error);
      return 2;
    }
  }
  for (const std::string& warning : configuration.warnings)
  {
    VelkarnHost::LogWarning(warning);
  }
  return VelkarnHost::RunHost(configuration);
}
