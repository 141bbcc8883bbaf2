#pragma once

// Both enumerations have a fixed underlying type, so that a value outside
// them (from a corrupted record or a cast) is still a valid value, which the
// record's operations refuse with an error instead of undefined behaviour.

// The kind of a remote destination server.
enum ServerType : int
{
  ServerType_Generic,  // any DICOMweb server, reached at its URL unchanged
  ServerType_Velkarn,  // a server of Velkarn's family (a peer, possibly a managed one)
  ServerType_Dryx      // the Dryx web publication portal
};

// How instances travel to a remote destination.
enum ProtocolType : int
{
  ProtocolType_DicomWeb,  // STOW-RS to the server's DICOMweb root
  ProtocolType_Native     // the server kind's own upload protocol
};
