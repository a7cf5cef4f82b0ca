// The action dialog's form as one reducer: what the operator typed and chose, and which
// changes clear the plan's confirmation.
import type { CollaborationShare } from './order-types';

export interface DispatchForm {
  chosenProviderId: string | undefined;
  linkedRequestId: string | undefined;
  removedProviderId: string | undefined;
  reason: string;
  description: string;
  percentText: string;
  deadline: string;
  plan: CollaborationShare[];
  planConfirmed: boolean;
}

export type DispatchFormEvent =
  | { type: 'reset'; form: DispatchForm }
  | { type: 'choose-provider'; providerId: string | undefined }
  | { type: 'link-request'; requestId: string | undefined }
  | { type: 'choose-removed'; providerId: string | undefined }
  | { type: 'seed-plan'; plan: CollaborationShare[] }
  | { type: 'set-rate'; providerId: string; rateBps: number }
  | { type: 'set-after-sale'; providerId: string; enabled: boolean }
  | { type: 'confirm-plan'; confirmed: boolean }
  | { type: 'field'; field: 'reason' | 'description' | 'percentText' | 'deadline'; value: string };

export function dispatchFormReducer(form: DispatchForm, event: DispatchFormEvent): DispatchForm {
  const editPlan = (edit: (share: CollaborationShare) => CollaborationShare, providerId: string) => ({
    ...form,
    plan: form.plan.map((share) => (share.serviceProviderId === providerId ? edit(share) : share)),
    planConfirmed: false,
  });
  switch (event.type) {
    case 'reset':
      return event.form;
    case 'choose-provider':
      return {
        ...form,
        chosenProviderId: event.providerId,
        linkedRequestId: undefined,
        planConfirmed: false,
      };
    case 'link-request':
      return { ...form, linkedRequestId: event.requestId };
    case 'choose-removed':
      return { ...form, removedProviderId: event.providerId };
    case 'seed-plan':
      return { ...form, plan: event.plan, planConfirmed: false };
    case 'set-rate':
      return editPlan((share) => ({ ...share, rateBps: event.rateBps }), event.providerId);
    case 'set-after-sale':
      return editPlan((share) => ({ ...share, afterSaleCountEnabled: event.enabled }), event.providerId);
    case 'confirm-plan':
      return { ...form, planConfirmed: event.confirmed };
    case 'field':
      return { ...form, [event.field]: event.value };
  }
}
