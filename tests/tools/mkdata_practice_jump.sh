# The practice ground's first jump, a small tabletop on its start straight:
# a rider holding 20 mph from the gate clears it and lands upright.
source "$(dirname "$0")/ride_lib.sh"
ride jump --track practice --seconds 16 --do '0 cruise=20'
check jump 'crashes == 0 && distance >= 400' "over the tabletop and on without a crash"
finish
