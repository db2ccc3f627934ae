#pragma once

#include <QByteArray>
#include <QUrl>

#include <functional>

// The shell's "open": the address goes to the user's default web browser (or the program that
// opens such files). The result is not waited for.
void ShellOpen(const QUrl& url);

// Tests: every ShellOpen goes to `handler` instead; an empty handler restores the shell.
void SetShellOpenHandler(std::function<void(const QUrl&)> handler);

// An image of the whole desktop as JPEG at quality 100; empty when there is no screen or when
// called off the user-interface thread.
QByteArray GrabScreenJpeg();
