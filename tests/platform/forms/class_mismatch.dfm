object ClassMismatch: TSomeOtherForm
  Left = 10
end
