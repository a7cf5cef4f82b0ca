// The program's version with, when the release feed offers one, the update button and dialog:
// in the admin window's header and on the sign-in page.
import { Download, LoaderCircle, RotateCcw } from 'lucide-react';
import { lazy, Suspense, useState } from 'react';
import { Button } from '@/components/ui/button';
import { messageBus, type MessageBus } from '@/messages/message-bus';
import { cn } from '@/lib/utils';
import { isUpdateBusy, updateButtonLabel } from './app-update-model';
import { shellUpdatePlatform } from './update-platform';
import { useAppUpdate, type UpdatePlatform } from './use-app-update';

// Only an operator who opens it pays for the dialog.
const AppUpdateDialog = lazy(() => import('./AppUpdateDialog'));

export interface AppUpdateControlProps {
  surface: 'header' | 'login';
  bus?: MessageBus;
  platform?: UpdatePlatform;
}

export function AppUpdateControl({
  surface,
  bus = messageBus,
  platform = shellUpdatePlatform,
}: AppUpdateControlProps) {
  const [state, install] = useAppUpdate(platform, bus);
  const [open, setOpen] = useState(false);
  const busy = isUpdateBusy(state.phase);
  const Icon =
    state.phase === 'downloading' || state.phase === 'installing'
      ? LoaderCircle
      : state.phase === 'error'
        ? RotateCcw
        : Download;
  return (
    <div
      data-slot={surface === 'login' ? 'login-version' : 'app-update-control'}
      className={cn(
        'flex items-center gap-1.5',
        surface === 'login' ? 'login-version' : 'px-1 text-xs text-muted-foreground',
      )}
    >
      <span className="tabular-nums">v{state.currentVersion ?? '—'}</span>
      {state.availableUpdate && (
        <Button
          size="xs"
          variant={state.phase === 'error' ? 'outline' : 'secondary'}
          isDisabled={busy}
          onPress={() => setOpen(true)}
        >
          <Icon
            data-icon="inline-start"
            aria-hidden="true"
            className={cn(Icon === LoaderCircle && 'animate-spin motion-reduce:animate-none')}
          />
          {updateButtonLabel(state)}
        </Button>
      )}
      {open && state.availableUpdate && (
        <Suspense fallback={null}>
          <AppUpdateDialog state={state} onOpenChange={setOpen} onInstall={install} />
        </Suspense>
      )}
    </div>
  );
}
