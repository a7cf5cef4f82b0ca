// The calls of the commission plan, binding and withdrawal pages, on the payment centre's list
// and command calls; their queries lie under the "payment-center" family.
import type { FilterRecord, PagedResult } from '@/lib/list-page';
import { paymentCenterCommand, paymentCenterList } from './payment-center-api';
import type {
  CommissionRatePlan,
  PlanRequest,
  ServiceProviderRateBinding,
  Withdrawal,
  WithdrawalDecisionKind,
} from './commission-withdrawal-types';

export const commissionWithdrawalKeys = {
  plans: (keyword: string, status: string, page: number, pageSize: number) =>
    ['payment-center', 'plans', keyword, status, page, pageSize] as const,
  bindingPlans: () => ['payment-center', 'binding-plans'] as const,
  enabledPlans: () => ['payment-center', 'plans', 'enabled', 100] as const,
  bindings: (filters: FilterRecord, page: number, pageSize: number) =>
    ['payment-center', 'bindings', filters, page, pageSize] as const,
  withdrawals: (filters: FilterRecord, page: number, pageSize: number) =>
    ['payment-center', 'withdrawals', filters, page, pageSize] as const,
};

const id = (value: string) => encodeURIComponent(value);

export const commissionWithdrawals = {
  plans: (query: FilterRecord, signal?: AbortSignal): Promise<PagedResult<CommissionRatePlan>> =>
    paymentCenterList<CommissionRatePlan>(
      '/commission-rate-plans',
      'serviceProviderCommissionPlansList',
      query,
      signal,
    ),
  createPlan: (body: PlanRequest) =>
    paymentCenterCommand<CommissionRatePlan>(
      'POST',
      '/commission-rate-plans',
      'paymentCommissionRatePlanCreate',
      body,
    ),
  updatePlan: (planId: string, body: PlanRequest) =>
    paymentCenterCommand<CommissionRatePlan>(
      'PATCH',
      `/commission-rate-plans/${id(planId)}`,
      'paymentCommissionRatePlanUpdate',
      body,
    ),
  bindings: (query: FilterRecord, signal?: AbortSignal) =>
    paymentCenterList<ServiceProviderRateBinding>(
      '/service-provider-rate-bindings',
      'serviceProviderCommissionBindingsList',
      query,
      signal,
    ),
  bind: (serviceProviderId: string, body: { planId: string; reason: string; expectedVersion: number }) =>
    paymentCenterCommand<ServiceProviderRateBinding>(
      'POST',
      `/service-providers/${id(serviceProviderId)}/commission-rate-plan`,
      'serviceProviderCommissionBindingUpdate',
      body,
    ),
  withdrawals: (query: FilterRecord, signal?: AbortSignal) =>
    paymentCenterList<Withdrawal>('/withdrawals', 'paymentWithdrawalsList', query, signal),
  decide: (kind: WithdrawalDecisionKind, withdrawalId: string, body: Record<string, unknown>) =>
    paymentCenterCommand<Withdrawal>(
      'POST',
      `/withdrawals/${id(withdrawalId)}/${kind}`,
      kind === 'approve'
        ? 'paymentWithdrawalsApprove'
        : kind === 'second-approve'
          ? 'paymentWithdrawalsSecondApprove'
          : 'paymentWithdrawalsReject',
      body,
    ),
};

/**
 * Every plan the filter or the dialog may offer: page 1 of 100, then each further page in turn,
 * so plans past the first hundred can still be chosen.
 */
export async function readEveryPlan(
  query: FilterRecord,
  readPage: (query: FilterRecord, signal?: AbortSignal) => Promise<PagedResult<CommissionRatePlan>>,
  signal?: AbortSignal,
): Promise<CommissionRatePlan[]> {
  const first = await readPage({ ...query, page: 1, pageSize: 100 }, signal);
  const plans = [...first.items];
  for (let page = 2; page <= first.pageCount; page += 1) {
    const next = await readPage({ ...query, page, pageSize: 100 }, signal);
    plans.push(...next.items);
  }
  return plans;
}
