// The maker's Quillet library as the main program uses it: one instance, started once.
#pragma once

class CQuillet {
public:
    static CQuillet* GetInstance();
    // Starts the library; a second call changes nothing. True once started.
    bool Init();
    bool IsInitialized() const;
    // Number of Init calls (tests see that the start-up worker calls it once).
    int GetInitCount() const;

private:
    CQuillet() = default;
};
