#pragma once
// The conversation seam of platform/dde.h on the D-Bus session bus, with
// QtDBus. Used by the program and by the network stand-in's server.
//
//   dbus_transport.cpp  the transport: interface org.tovik.Dde1 under
//                       /org/tovik/Dde on our connection
//
// Every window of a process is an object path on its connection, and every
// peer speaks the one interface:
//   signal Initiate(s app, s topic)                      broadcast
//   method InitiateAck(o server_window, s app, s topic)  on the initiator
//   method Advise(o from_window, ay record)
//   method Unadvise(o from_window, ay record)
//   method Data(o from_window, ay record)
//   method Terminate(o from_window)
// Calls are sent with no reply expected; a caller that asks for one gets an
// empty one. The sender's connection is the one in the message header.
//
// Needs a QCoreApplication; what arrives is delivered by its event loop.
// The connection's messages are handled in QtDBus's own thread and reach
// the main thread as plain values, at most 1024 (1 MiB of records) waiting:
// a flood beyond that is dropped.

#include <memory>
#include <string>

#include "platform/dde.h"

inline constexpr char DDE_INTERFACE[] = "org.tovik.Dde1";

// Connects to the bus at address (the session bus when empty) and delivers
// what arrives for our windows to receiver. nullptr when there is no bus.
std::unique_ptr<DdeTransport> open_dbus_transport(DdeReceiver& receiver, const std::string& address = {});
