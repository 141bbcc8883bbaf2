#pragma once

#include <json/value.h>

#include <string>

// The adapter to the XML library (libxml2): reads a data set written in the
// Native DICOM Model (the XML form of DICOM that "application/dicom+xml"
// carries) into the DICOM JSON model that the rest of the plug-in reads:
// each <DicomAttribute tag="GGGGEEEE" vr="XX"> becomes the member
// "GGGGEEEE" {"vr": "XX", "Value": [...]}, a sequence's <Item> elements an
// array of objects, the integer VRs (US, UL, SS, SL) numbers and every other
// value a string.
//
// The text comes from a remote server: a document that declares a document
// type (and with it entities, whose expansion can blow up, or external
// resources) is refused before it reaches the parser, which runs without
// network access, without loading anything and with its default limits of
// depth and size. Returns false, "target" untouched, for any text that is not
// such a document. Thread-safe.
bool ReadNativeDicomXml(Json::Value& target, const std::string& xml);
