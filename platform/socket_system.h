#pragma once

// The system's socket headers, for the platform's socket files only: Winsock on Windows,
// the POSIX ones elsewhere. Both give sockaddr_in, sockaddr_in6, inet_pton and inet_ntop.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
