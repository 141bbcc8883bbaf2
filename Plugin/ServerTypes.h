#pragma once

// The kind of a remote destination server.
enum ServerType
{
  ServerType_Generic,  // any DICOMweb server, reached at its URL unchanged
  ServerType_Velkarn,  // a server of Velkarn's family (a peer, possibly a managed one)
  ServerType_Dryx      // the Dryx web publication portal
};

// How instances travel to a remote destination.
enum ProtocolType
{
  ProtocolType_DicomWeb,  // STOW-RS to the server's DICOMweb root
  ProtocolType_Native     // the server kind's own upload protocol
};
