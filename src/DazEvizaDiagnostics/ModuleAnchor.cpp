// Placeholder so the module builds as a library until its first real source lands.
namespace dz {
void DazEvizaDiagnosticsModuleAnchor() {}
} // namespace dz
