// The shortcut that opens a direct conversation with an order's owner or provider.
import { MessageCircle } from 'lucide-react';
import { useNavigate } from 'react-router';
import { Button } from '@/components/ui/button';
import { usePermissions } from '@/permissions/permission-store';
import {
  buildDirectConversationDraft,
  COMMUNICATION_CENTER_PATH,
  DIRECT_CONVERSATION_STATE_KEY,
  type DraftInput,
} from './direct-conversation';

export function StartDirectConversationButton(props: DraftInput) {
  const permissions = usePermissions();
  const navigate = useNavigate();
  const draft = buildDirectConversationDraft(props);
  if (!draft || !permissions.hasAll(['communication-center.read', 'communication-center.reply'])) return null;
  const label = `与${draft.targetDisplayName}发起会话`;
  return (
    <Button
      variant="ghost"
      size="icon-sm"
      aria-label={label}
      onPress={() =>
        void navigate(COMMUNICATION_CENTER_PATH, { state: { [DIRECT_CONVERSATION_STATE_KEY]: draft } })
      }
    >
      <MessageCircle aria-hidden="true" />
      <span className="sr-only">{label}</span>
    </Button>
  );
}
