// Placeholder until the first platform/system type lands.
