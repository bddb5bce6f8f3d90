# The layers: what each module may #include besides its own folder (SEES), and
# what its tests may include besides that (TESTS_SEE). Anything else fails to
# compile (KzLayers.cmake). Linking is another matter: the runner links the
# driver to load it, but sees none of its headers.
#
# System code: the engine and its blocks are pure computation.
kz_layer(shared)
kz_layer(platform      SEES shared)
# The user-mode stand-in is part of the platform library; its tests sit apart.
kz_layer(platform/win32 SEES shared platform)
# Files of simulated programs (the machine's sandbox), part of the platform library too.
kz_layer(platform/files SEES shared platform)
# The user-mode facilities of the platform, each with its own tests: modules
# (LoadLibrary over the host's loader), COM, and processes started by path.
kz_layer(platform/module  SEES shared platform)
kz_layer(platform/com     SEES shared platform)
kz_layer(platform/process SEES shared platform)
# The window manager (windows, queues, timers, hooks, dialogs, controls), part
# of the platform library with tests of its own.
kz_layer(platform/user    SEES shared platform)
# Drawing over cairo: device contexts, objects, painting and window pictures.
kz_layer(platform/gdi     SEES shared platform)
# GDI+ for PNG pictures, over cairo and GDI.
kz_layer(platform/gdiplus SEES shared platform)
# The theme library, a system library the machine may offer (loaded by name).
kz_layer(platform/uxtheme SEES shared platform)
# The shell: the Control Panel host and the scripted common file dialogs.
kz_layer(platform/shell   SEES shared platform)
# The engine's factory and chains still take the delay line from the blocks;
# kernel/blocks leaves this row once the engine no longer includes it.
kz_layer(kernel/engine SEES shared kernel/blocks TESTS_SEE kernel/blocks)
kz_layer(kernel/blocks SEES shared kernel/engine)
kz_layer(kernel/driver SEES shared platform kernel/engine TESTS_SEE sim)
kz_layer(kernel/proxy  SEES shared platform TESTS_SEE sim)
kz_layer(sim           SEES shared platform)
# User mode: through shared/, the stand-in and the simulated machine only, never
# a kernel header.
kz_layer(devmgr        SEES shared platform sim)
# The ASIO driver: a user-mode module; the simulated machine only in its tests.
kz_layer(asio          SEES shared platform TESTS_SEE sim)
kz_layer(controlpanel  SEES shared platform sim devmgr)
kz_layer(applib        SEES shared platform sim devmgr)
# The runner loads the driver (it links it) but reaches it through shared/ only;
# as an ASIO host it sees only the published IASIO interface of the ASIO driver.
kz_layer(tools         SEES shared platform sim devmgr asio/interface)
kz_layer(bench         SEES shared platform kernel/engine kernel/blocks kernel/driver sim devmgr tools asio/interface)
