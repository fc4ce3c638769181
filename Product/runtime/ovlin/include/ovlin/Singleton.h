// The process-wide services of the library: created on first use, deleted by Destory.
#pragma once
#include "ovlin/Handoff.h"

class MessageCenter;
class ThreadManager;
class UACManager;

class Singleton {
public:
    static MessageCenter* GetMessageCenter();
    static ThreadManager* GetThreadManager();
    static UACManager* GetUACManager();

    // Stops and reaps the workers, frees the message copies still in flight and
    // deletes the services; a later Get creates them anew.
    static void Destory();

    // The main window: the target of every hand-off to the user-interface thread.
    // Written once, right after the window exists and before any thread posts to it.
    static HWND _hWnd;
};
