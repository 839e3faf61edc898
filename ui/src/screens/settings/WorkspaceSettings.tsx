// The settings dialog and the new-version notice wired to the workspace; the workbench mounts both once.

import { useWorkspace } from '../../workspace/WorkspaceProvider';
import { SettingsModal } from './SettingsModal';
import { UpdateFloat } from './UpdateFloat';

export function WorkspaceSettingsModal() {
  const workspace = useWorkspace();
  const { transport } = workspace;
  return (
    <SettingsModal
      workspace={{
        settings: workspace.shell?.settings,
        open: workspace.settingsModalOpen,
        setOpen: workspace.setSettingsModalOpen,
        appUpdate: workspace.appUpdate,
        focusUpdate: workspace.settingsFocusUpdate,
        clearFocusUpdate: workspace.clearSettingsFocusUpdate,
        checkAppUpdate: workspace.checkAppUpdate,
        installAppUpdate: workspace.installAppUpdate,
        updateSettings: workspace.updateSettings,
        refreshAll: workspace.refreshAll,
        clearMarketCache: () => transport.clearMarketCache(),
        backupApp: (path) => transport.backupApp(path),
        restoreApp: (path) => transport.restoreApp(path),
      }}
    />
  );
}

export function WorkspaceUpdateFloat() {
  const workspace = useWorkspace();
  return (
    <UpdateFloat
      appUpdate={workspace.appUpdate}
      settingsOpen={workspace.settingsModalOpen}
      dismissedVersion={workspace.dismissedUpdateVersion}
      onDismiss={workspace.dismissUpdatePrompt}
      onOpenDetails={workspace.openUpdateSettings}
    />
  );
}
